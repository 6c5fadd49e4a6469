#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace hlv {

// A point in time on the monotonic clock, for the seek rules.
using PlaybackInstant = std::chrono::steady_clock::time_point;

enum class SeekDenyReason { none, tooSoon, atCap };

// The viewing rules shared by every playback session: the seek limits, the retry budget and the failure
// classifiers. Read-only after creation.
class PlaybackPolicy {
public:
    PlaybackPolicy(int maxSeekCount, std::chrono::milliseconds minSeekInterval, int maxRetries = 3)
        : m_maxSeekCount(maxSeekCount), m_minSeekInterval(minSeekInterval), m_maxRetries(maxRetries) {}

    int maxSeekCount() const { return m_maxSeekCount; }
    std::chrono::milliseconds minSeekInterval() const { return m_minSeekInterval; }
    int maxRetries() const { return m_maxRetries; }

    SeekDenyReason decideSeek(std::optional<PlaybackInstant> lastSeek, PlaybackInstant request,
                              int seekCount) const;

    // The user-facing text of a failure text: the 403 text, the unsupported-engine text, or the text without
    // a leading "Exception:" and "Bad state:".
    static QString describeError(const QString& text);
    static bool isSessionKicked(const QString& text);
    static bool needsRelogin(const QString& text);
    static bool isUnsupportedEngine(const QString& text);

private:
    int m_maxSeekCount;
    std::chrono::milliseconds m_minSeekInterval;
    int m_maxRetries;
};

} // namespace hlv
