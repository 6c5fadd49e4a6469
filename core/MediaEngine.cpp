#include "core/MediaEngine.h"

#include "core/Log.h"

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

    // The library itself is loaded, and its client API checked, when the first player is made
    // (core/MpvLibrary.cpp): starting the program does not pay for it.
    initialized = true;
    log::line(QStringLiteral("MediaEngine: ready; libmpv loads with the first player"));
}

} // namespace hlv
