#pragma once

#include <QString>

#include <optional>

namespace hlv {

// The device key of the current sign-in, in memory only: 64 lower-case hexadecimal characters from the
// secure random source. Every sign-in makes a new one; local sign-out removes it.
class DeviceKeyHolder {
public:
    QString newKey();
    std::optional<QString> current() const { return m_key; }
    void clear() { m_key.reset(); }

private:
    std::optional<QString> m_key;
};

} // namespace hlv
