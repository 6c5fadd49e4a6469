#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Lenient reading of service answers: every field is read with these, and a missing or malformed value
// falls back to a stated default.
namespace hlv {

// Decodes an answer into a JSON object. Leading text before the first "{" or "[" is skipped (some answers
// print a warning line first). Fails with FormatError:
// - "Expected JSON object, got empty string" for an empty or blank text;
// - "Expected JSON object string, got decoded <type>" for JSON that is not an object;
// - the JSON reader's message for malformed JSON.
QJsonObject decodeJsonObject(const QString& text);
// The same for a value that may already be decoded: null → "Expected JSON object, got null", an object is
// returned as it is, a string is decoded as above, anything else → "Expected JSON object, got <type>".
QJsonObject decodeJsonObject(const QJsonValue& value);

// Decodes any JSON value at the top of a text (no cutting); FormatError with the JSON reader's message for
// malformed JSON.
QJsonValue decodeJsonValue(const QString& text);

// The JSON start of a text: trimmed, then cut to the first "{" or "[" when either occurs.
QString jsonStart(const QString& text);

// The type name used in format messages ("List<dynamic>", "String", "int", "double", "bool", "Null", ...).
QString jsonTypeName(const QJsonValue& value);

// Text form of a value: texts unchanged, integers "12", reals "12.5", booleans "true"/"false", nothing "".
QString readText(const QJsonValue& value);
// The text form trimmed; empty or absent is nothing.
std::optional<QString> readOptionalText(const QJsonValue& value);
// An integer; a real truncated toward zero; a trimmed text parsed as an integer; anything else `fallback`.
qint64 readInt(const QJsonValue& value, qint64 fallback = 0);
// The value under `key`, or under `otherKey` when the first is absent or null.
QJsonValue lookup(const QJsonObject& object, const QString& key, const QString& otherKey);

} // namespace hlv
