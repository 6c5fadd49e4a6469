/*
 * Turns the text of a service answer into Qt JSON values and reads single fields out of them.
 * Decoding is strict: decodeJsonObject cuts the text with jsonStart, parses it with
 * decodeJsonValue, and throws FormatError if no object results. Reading is lenient: lookup picks a
 * value, and readText, readOptionalText and readInt turn it into a plain type without throwing.
 * The functions keep no state and can be called in any order.
 */
#include "net/JsonReaders.h"

#include "core/VariantText.h"
#include "net/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>

namespace hlv {

namespace {

bool isIntegerNumber(const QJsonValue& value) {
    // Qt keeps integers written without fraction or exponent as integers.
    return value.isDouble() && variant::isInteger(value.toVariant());
}

} // namespace

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("Null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return isIntegerNumber(value) ? QStringLiteral("int") : QStringLiteral("double");
    case QJsonValue::String:
        return QStringLiteral("String");
    case QJsonValue::Array:
        return QStringLiteral("List<dynamic>");
    case QJsonValue::Object:
        return QStringLiteral("Map<String, dynamic>");
    }
    return QStringLiteral("Object");
}

QString jsonStart(const QString& text) {
    const QString trimmed = text.trimmed();
    const qsizetype brace = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype bracket = trimmed.indexOf(QLatin1Char('['));
    if (brace < 0 && bracket < 0)
        return trimmed;
    // The earlier of the two marks wins. In 'Notice: x {"a":[1]}' the brace is at 10 and the
    // bracket at 15, so the text is cut at 10.
    qsizetype start = brace;
    if (start < 0 || (bracket >= 0 && bracket < start))
        start = bracket;
    return trimmed.mid(start);
}

QJsonValue decodeJsonValue(const QString& text) {
    QJsonParseError error{};
    // Wrapping in an array lets the reader accept any JSON value at the top, as a JSON reader should.
    const QByteArray wrapped = "[" + text.toUtf8() + "]";
    // The count catches what the wrapping would let through: "1,2" parses as two elements and an
    // empty text as none. The error offset is lowered by one for the added bracket.
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        throw FormatError(QStringLiteral("FormatException: %1 (at character %2)")
                              .arg(error.error != QJsonParseError::NoError
                                       ? error.errorString()
                                       : QStringLiteral("unexpected character"))
                              .arg(std::max(0, error.offset - 1)));
    return document.array().first();
}

QJsonObject decodeJsonObject(const QString& text) {
    const QString start = jsonStart(text);
    if (start.isEmpty())
        throw FormatError(QStringLiteral("Expected JSON object, got empty string"));
    // Only leading text is cut, so anything but white space after the closing brace still fails as
    // malformed.
    const QJsonValue decoded = decodeJsonValue(start);
    if (!decoded.isObject())
        throw FormatError(QStringLiteral("Expected JSON object string, got decoded ") +
                          jsonTypeName(decoded));
    return decoded.toObject();
}

QJsonObject decodeJsonObject(const QJsonValue& value) {
    // A missing key yields an undefined value, which is reported like an explicit null.
    if (value.isNull() || value.isUndefined())
        throw FormatError(QStringLiteral("Expected JSON object, got null"));
    if (value.isObject())
        return value.toObject();
    if (value.isString())
        return decodeJsonObject(value.toString());
    throw FormatError(QStringLiteral("Expected JSON object, got ") + jsonTypeName(value));
}

QString readText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
    case QJsonValue::Double:
        return variant::textForm(value.toVariant());
    case QJsonValue::Array:
        // Arrays and objects are given as compact JSON, so a nested structure is kept as text
        // instead of being lost.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

std::optional<QString> readOptionalText(const QJsonValue& value) {
    const QString text = readText(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

qint64 readInt(const QJsonValue& value, qint64 fallback) {
    if (value.isDouble()) {
        // Integers are taken directly, since a double cannot hold every integer above 2^53
        // exactly.
        if (isIntegerNumber(value))
            return value.toInteger();
        const double d = value.toDouble();
        // The bound lies just under 2^63, about 9.223e18; converting a double beyond the range of
        // qint64 is undefined. Within it, -3.7 gives -3.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return fallback;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be an integer in range: " 42 " gives 42, but "12.5" gives the
        // fallback, although the number 12.5 gives 12.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? parsed : fallback;
    }
    return fallback;
}

// An empty text or a 0 under the first key counts as present. If both keys are missing the result
// is undefined, which the readers treat as no value.
QJsonValue lookup(const QJsonObject& object, const QString& key, const QString& otherKey) {
    const QJsonValue first = object.value(key);
    if (!first.isNull() && !first.isUndefined())
        return first;
    return object.value(otherKey);
}

} // namespace hlv
