/*
 * Writes timestamped marks to stdout when the probe variable is set and not empty. A Span calls
 * mark() twice, from its constructor and its destructor.
 */
#include "core/StartupTimeline.h"

#include <QByteArray>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace hlv::timeline {

namespace {

bool readEnabled() {
    return !qEnvironmentVariableIsEmpty("HLV_ZIZER_STARTUP_PROBE");
}

} // namespace

bool enabled() {
    // The environment is read once, at the first call; a later change to it has no effect.
    static const bool on = readEnabled();
    return on;
}

void mark(const QString& what) {
    if (!enabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // Keeps lines from several threads whole. The time is taken before the lock, so lines can come
    // out slightly out of time order.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::printf("probe mark %lld %s\n", ns, what.toUtf8().constData());
    std::fflush(stdout);
}

Span::Span(QString what) : m_what(std::move(what)) {
    if (enabled())
        mark(m_what + QStringLiteral(" begins"));
}

Span::~Span() {
    if (enabled())
        mark(m_what + QStringLiteral(" done"));
}

} // namespace hlv::timeline
