#pragma once

#include <QString>

namespace hlv {

// `bytes` bytes from the system's cryptographically secure source, each written as two lower-case
// hexadecimal digits.
QString secureRandomHex(int bytes);

} // namespace hlv
