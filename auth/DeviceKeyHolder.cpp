/*
 * Each call replaces the held key and registers it with the log.
 */
#include "auth/DeviceKeyHolder.h"

#include "core/Log.h"
#include "core/SecureRandom.h"

namespace hlv {

QString DeviceKeyHolder::newKey() {
    m_key = secureRandomHex(32);
    log::registerSecret(*m_key);
    return *m_key;
}

} // namespace hlv
