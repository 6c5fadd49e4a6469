#include "auth/DeviceKeyHolder.h"

#include "core/SecureRandom.h"

namespace hlv {

QString DeviceKeyHolder::newKey() {
    m_key = secureRandomHex(32);
    return *m_key;
}

} // namespace hlv
