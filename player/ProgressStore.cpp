/*
 * Remembers how far a video was watched and decides whether to resume there. ProgressStore keeps
 * one millisecond value per user, course and video in the preferences, while ResumeBook follows
 * the current video and limits how often it is written. switchTo() must come first, since save()
 * and clear() do nothing without a key. worthKeeping() is applied both when saving and when
 * resuming, and the optional index is told of saves and removals.
 */
#include "player/ProgressStore.h"

#include "player/ResumeIndex.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace hlv {

using namespace std::chrono_literals;

namespace {
constexpr VideoDuration kMinimumPosition = 5s;
constexpr VideoDuration kEndMargin = 5s;
constexpr VideoDuration kMinimumChange = 5s;
} // namespace

QString progressKey(const ProgressKey& key) {
    // The JSON array keeps the borders between the ids: "a", "bc" and "ab", "c" would join to the
    // same string but hash differently. Changing the order, the trimming or the prefix makes
    // existing entries unreachable.
    const QJsonArray triple{key.userId.trimmed(), key.courseId.trimmed(), key.videoId.trimmed()};
    const QByteArray json = QJsonDocument(triple).toJson(QJsonDocument::Compact);
    return QStringLiteral("player.video_progress_ms.v1.") +
           QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

std::optional<VideoDuration> ProgressStore::readProgress(const ProgressKey& key) const {
    try {
        const std::optional<qint64> ms = m_preferences->getInt(progressKey(key));
        if (ms && *ms > 0)
            return std::chrono::milliseconds(*ms);
    } catch (const std::exception&) {
        // Another type under the key: nothing saved that can be used.
    }
    return std::nullopt;
}

bool ProgressStore::writeProgress(const ProgressKey& key, VideoDuration position) {
    // A position below one microsecond means nothing to resume, so the entry is removed. A
    // position such as 500 µs is cut to 0 ms, which readProgress() treats as nothing saved.
    if (position < 1us)
        return removeProgress(key);
    try {
        return m_preferences->set(
            progressKey(key),
            static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(position).count()));
    } catch (const std::exception&) {
        return false;
    }
}

bool ProgressStore::removeProgress(const ProgressKey& key) {
    try {
        return m_preferences->remove(progressKey(key));
    } catch (const std::exception&) {
        return false;
    }
}

bool worthKeeping(VideoDuration duration, VideoDuration position) {
    // In a 60 s video, positions from 5 s to just under 55 s are kept. With a duration below 1 µs,
    // taken as unknown, just the lower bound applies; a known duration of 10 s or less leaves no
    // position to keep.
    return position >= kMinimumPosition && (duration < 1us || position < duration - kEndMargin);
}

QString formatPlayerTime(VideoDuration time) {
    // Fractions are cut off and negative times show as 0:00. 65 s gives "1:05" and 3725 s gives
    // "1:02:05".
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(time).count());
    const qint64 hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (hours > 0)
        return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
    return QString::number(minutes) + QLatin1Char(':') + two(seconds);
}

ResumeLabels ResumeLabels::over(const ResumeLabels& older) const {
    const auto pick = [](const QString& mine, const QString& theirs) {
        return mine.isEmpty() ? theirs : mine;
    };
    return {pick(courseName, older.courseName), pick(lessonId, older.lessonId),
            pick(lessonName, older.lessonName), pick(videoName, older.videoName)};
}

// Nothing is saved for the previous key here, so its last position has to be saved before the
// switch.
std::optional<VideoDuration> ResumeBook::switchTo(const ProgressKey& key, ResumeLabels labels) {
    const std::optional<VideoDuration> saved = m_store->readProgress(key);
    m_key = key;
    m_labels = std::move(labels);
    m_lastSaved = saved;
    m_hasSavedEntry = saved.has_value();
    return saved;
}

void ResumeBook::save(bool forced, bool controllerReady, VideoDuration position, VideoDuration duration) {
    // Saving during the prompt could destroy what it offers: a position under 5 s would reach
    // clear() below.
    if (!m_key || !controllerReady || m_promptShowing)
        return;
    if (worthKeeping(duration, position)) {
        // After a save at 20 s, 24 s is skipped while 25 s and 15 s are written. A forced save
        // skips this test but not worthKeeping().
        if (!forced && m_lastSaved &&
            std::abs((position - *m_lastSaved).count()) < VideoDuration(kMinimumChange).count())
            return;
        m_lastSaved = position;
        m_hasSavedEntry = true;
        m_store->writeProgress(*m_key, position); // a failed write counts as written
        if (m_index)
            m_index->recordSave(*m_key, m_labels, position, duration, forced);
        return;
    }
    // Reaching the last 5 s, or going back to the first 5, drops the entry, so the next viewing
    // starts from the beginning.
    if (m_hasSavedEntry)
        clear();
}

void ResumeBook::clear() {
    if (!m_key || !m_hasSavedEntry)
        return;
    m_hasSavedEntry = false;
    m_lastSaved.reset();
    m_store->removeProgress(*m_key);
    if (m_index)
        m_index->recordRemoval(*m_key);
}

ResumeBook::Resume ResumeBook::decide(VideoDuration saved, VideoDuration duration, bool sameVideo) {
    // The saved position is tested again because the duration may not have been known when it was
    // written.
    if (!worthKeeping(duration, saved))
        return Resume::fromStart;
    return sameVideo ? Resume::silently : Resume::ask;
}

void ResumeBook::resumed(std::optional<VideoDuration> continuedAt) {
    // Moves just the base of the 5 s comparison and leaves m_hasSavedEntry alone, so clear() still
    // works. With no value, the next position worth keeping is written at once.
    m_lastSaved = continuedAt;
}

} // namespace hlv
