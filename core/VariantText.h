#pragma once

#include <QVariant>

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

} // namespace hlv::variant
