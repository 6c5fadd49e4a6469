#pragma once

#include "core/platform/PreferencesStore.h"
#include "player/VideoErrors.h"

#include <QString>

#include <memory>
#include <optional>

namespace hlv {

// One resume position: whose, in which course, of which video.
struct ProgressKey {
    QString userId;
    QString courseId;
    QString videoId;
    bool operator==(const ProgressKey&) const = default;
};

// The preferences key of a resume position: "player.video_progress_ms.v1." + the lower-case hex SHA-256 of
// the compact JSON array of the three trimmed ids.
QString progressKey(const ProgressKey& key);

// How far a student has watched each video, in whole milliseconds in the preferences. The preferences
// store writes through synchronously, so every write and removal has finished, in order, when its call
// returns. No failure escapes: reading gives nothing, writing and removing give false.
class ProgressStore {
public:
    explicit ProgressStore(std::shared_ptr<PreferencesStore> preferences)
        : m_preferences(std::move(preferences)) {}

    std::optional<VideoDuration> readProgress(const ProgressKey& key) const;
    // A position under 1 microsecond removes the entry instead.
    bool writeProgress(const ProgressKey& key, VideoDuration position);
    bool removeProgress(const ProgressKey& key);

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

// Whether a position is worth keeping: at least 5 seconds in, and not within the last 5 seconds of a video
// whose length is known (a length under 1 microsecond is not known yet).
bool worthKeeping(VideoDuration duration, VideoDuration position);

// A time as the player writes it: "m:ss" under an hour, "h:mm:ss" from an hour on.
QString formatPlayerTime(VideoDuration time);

class ResumeIndex;

// What the player knows of a video besides its ids: the names the home screen shows it by.
struct ResumeLabels {
    QString courseName;
    QString lessonId;
    QString lessonName;
    QString videoName;
    bool operator==(const ResumeLabels&) const = default;
    // These labels with every empty field taken from `older`.
    ResumeLabels over(const ResumeLabels& older) const;
};

// The resume bookkeeping of the stream a player screen shows: its key, the last saved position and whether
// an entry exists, and the rules that decide what is saved and whether to ask before resuming. With an
// index, every position written or removed is written to or removed from the index too, in the same call.
class ResumeBook {
public:
    explicit ResumeBook(std::shared_ptr<ProgressStore> store, std::shared_ptr<ResumeIndex> index = {})
        : m_store(std::move(store)), m_index(std::move(index)) {}
    void setIndex(std::shared_ptr<ResumeIndex> index) { m_index = std::move(index); }

    // What to do once a stream with a saved position has opened.
    enum class Resume {
        fromStart, // nothing worth resuming: the entry is cleared, playback starts at 0
        silently,  // the same video opened again: continue at the saved position without asking
        ask,       // ask the student
    };

    // Switches to the stream about to open: reads its saved position (returned), which becomes the last
    // saved one. The labels name the video in the index.
    std::optional<VideoDuration> switchTo(const ProgressKey& key, ResumeLabels labels = {});
    // Saves the position when the rules say so. Does nothing without a key, with the controller not ready
    // or while the resume prompt shows.
    void save(bool forced, bool controllerReady, VideoDuration position, VideoDuration duration);
    // When an entry was saved for the current key: removes it and forgets the last saved position.
    void clear();
    Resume decide(VideoDuration saved, VideoDuration duration, bool sameVideo);
    // The answer to the prompt (or the silent resume) was given: continuing keeps P as the last saved.
    void resumed(std::optional<VideoDuration> continuedAt);

    const std::optional<ProgressKey>& key() const { return m_key; }
    const ResumeLabels& labels() const { return m_labels; }
    std::optional<VideoDuration> lastSaved() const { return m_lastSaved; }
    bool hasSavedEntry() const { return m_hasSavedEntry; }
    bool promptShowing() const { return m_promptShowing; }
    void setPromptShowing(bool showing) { m_promptShowing = showing; }

private:
    std::shared_ptr<ProgressStore> m_store;
    std::shared_ptr<ResumeIndex> m_index;
    std::optional<ProgressKey> m_key;
    ResumeLabels m_labels;
    std::optional<VideoDuration> m_lastSaved;
    bool m_hasSavedEntry = false;
    bool m_promptShowing = false;
};

} // namespace hlv
