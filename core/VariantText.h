#pragma once

#include <QVariant>

#include <optional>

// Kind tests and the text form of loosely typed values (maps decoded from JSON, or built in code).
namespace hlv::variant {

bool holdsValue(const QVariant& value); // neither absent nor null
bool isBool(const QVariant& value);
bool isInteger(const QVariant& value);
bool isNumber(const QVariant& value); // integer or real
bool isText(const QVariant& value);
bool isList(const QVariant& value);
bool isMap(const QVariant& value);

// The text form of a value: texts unchanged, numbers in their shortest exact form ("12", "12.5"),
// booleans as "true"/"false", nothing as "".
QString textForm(const QVariant& value);

// The whole number a value holds: an integer as it is, a text trimmed and read as a decimal integer, and a
// real number truncated toward zero when `reals` is `truncated` (never one beyond the 64-bit range or not
// finite); nothing for anything else.
enum class Reals { refused, truncated };
std::optional<qint64> wholeNumber(const QVariant& value, Reals reals = Reals::refused);

} // namespace hlv::variant
