#include "core/MediaEngine.h"

#include "core/Log.h"

#include <mpv/client.h>

#include <QString>

#include <clocale>
#include <mutex>
#include <stdexcept>

namespace hlv {

void initializeMediaEngine() {
    static std::mutex mutex;
    static bool initialized = false;
    const std::lock_guard lock(mutex);
    if (initialized)
        return;

    // libmpv refuses to create a player unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");

    const unsigned long linked = mpv_client_api_version();
    if ((linked >> 16) != (MPV_CLIENT_API_VERSION >> 16))
        throw std::runtime_error(QStringLiteral("libmpv client API %1.%2 does not match the built-in %3.%4")
                                     .arg(linked >> 16)
                                     .arg(linked & 0xffff)
                                     .arg(MPV_CLIENT_API_VERSION >> 16)
                                     .arg(MPV_CLIENT_API_VERSION & 0xffff)
                                     .toStdString());
    initialized = true;
    log::line(QStringLiteral("MediaEngine: libmpv client API %1.%2 ready").arg(linked >> 16).arg(linked & 0xffff));
}

} // namespace hlv
