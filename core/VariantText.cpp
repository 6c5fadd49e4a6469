/*
 * Sorts loosely typed values by the exact type they hold, not by what they could be converted to:
 * the text "12" is text, not a number. The conversions try these tests from the narrowest kind to
 * the widest, so the order of their branches matters.
 */
#include "core/VariantText.h"

#include <QLocale>

#include <cmath>

namespace hlv::variant {

namespace {
int typeOf(const QVariant& value) {
    return value.metaType().id();
}
} // namespace

bool holdsValue(const QVariant& value) {
    return value.isValid() && !value.isNull();
}

bool isBool(const QVariant& value) {
    return typeOf(value) == QMetaType::Bool;
}

// Bool is not in the list, so wholeNumber() gives nothing for true instead of 1.
bool isInteger(const QVariant& value) {
    switch (typeOf(value)) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant& value) {
    const int type = typeOf(value);
    return isInteger(value) || type == QMetaType::Double || type == QMetaType::Float;
}

bool isText(const QVariant& value) {
    return typeOf(value) == QMetaType::QString;
}

bool isList(const QVariant& value) {
    const int type = typeOf(value);
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

bool isMap(const QVariant& value) {
    const int type = typeOf(value);
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
}

QString textForm(const QVariant& value) {
    if (!holdsValue(value))
        return {};
    if (isBool(value))
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Integers must be caught before the real branch: a double is exact only up to 2^53, so
    // 9007199254740993 would lose its last digit there.
    if (isInteger(value))
        return value.toString();
    if (isNumber(value))
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toString();
}

std::optional<qint64> wholeNumber(const QVariant& value, Reals reals) {
    if (isInteger(value))
        return value.toLongLong();
    if (isNumber(value)) {
        // Refuses reals even when they are whole, such as 12.0.
        if (reals == Reals::refused)
            return std::nullopt;
        const double d = value.toDouble();
        // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast below cannot overflow.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    if (isText(value)) {
        bool ok = false;
        // The whole trimmed text must be a decimal integer: " 250 " gives 250, while "12.5" fails
        // and falls through to nothing.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

} // namespace hlv::variant
