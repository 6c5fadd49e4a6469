#include "core/MediaEngine.h"

#include "core/Log.h"

#include <mpv/client.h>

#include <QString>

#include <clocale>
#include <mutex>
#include <stdexcept>

namespace hlv {

namespace {
std::mutex g_mutex;
bool g_initialized = false;
} // namespace

QString mediaEngineNotInitializedMessage(const QString& detail) {
    return QStringLiteral("%1 not initialized: %2").arg(QLatin1String(kMediaEngineName), detail);
}

bool isMediaEngineInitialized() {
    const std::lock_guard lock(g_mutex);
    return g_initialized;
}

void initializeMediaEngine() {
    const std::lock_guard lock(g_mutex);
    bool& initialized = g_initialized;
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
    log::line(
        QStringLiteral("MediaEngine: libmpv client API %1.%2 ready").arg(linked >> 16).arg(linked & 0xffff));
}

} // namespace hlv
