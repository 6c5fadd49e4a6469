#pragma once

#include "catalog/CourseModel.h"
#include "player/ProgressStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace hlv {

// One video of an account that has a saved resume position.
struct ResumeEntry {
    QString courseId;
    QString videoId;
    ResumeLabels labels;
    VideoDuration duration{0};
    VideoDuration position{0};
    QDateTime savedAt; // UTC
    bool operator==(const ResumeEntry&) const = default;
};

// The lesson of a course that holds a video; none when no lesson lists it.
std::optional<Lesson> lessonOfVideo(const QList<Chapter>& chapters, const QString& videoId);

// The lesson of a video of one course, as far as a player screen knows it.
using LessonLookup = std::function<std::optional<Lesson>(const QString& videoId)>;

// The names a player screen lists a video under: the title its ready state carries (else the route's, for
// the route's own video), the route's course name, and the lesson: the route's for the route's video, else
// the one `lessonOf` finds.
ResumeLabels resumeLabelsFor(const QString& videoId, const QString& title, const QString& routeVideoId,
                             const ResumeLabels& route, const LessonLookup& lessonOf);

// The list of the videos each account has a resume position for. The positions themselves live in the
// ProgressStore under a digest of their ids, which cannot be listed; this index keeps beside them, per
// account, the ids, the names, the duration, the position and the time of the last save, and follows every
// save and removal of a position (through ResumeBook).
//
// Each account has its own file, "<folder>/<SHA-256 of the trimmed user id>.json", written atomically with
// mode 0600. A missing file is an empty index; an unreadable one is set aside ("*.corrupt-<timestamp>") and
// the index starts empty; the positions are never touched. Writes are kept cheap: a save that changes only
// the position (and the time) of an existing entry stays in memory, anything else (a new entry, other
// names or another duration, a forced save, a removal) writes the file. The position store itself has the
// position of every save, so after a crash only the time of the last periodic saves is lost; readers take
// the position from the store (see ResumeIndex::entries users). Whatever is left in memory is written when
// the index is destroyed, and the next write of the account carries it too.
class ResumeIndex : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // An empty folder keeps the index in memory only. The clock gives the time of each save (UTC).
    explicit ResumeIndex(QString folder, Clock clock = {}, QObject* parent = nullptr);
    ~ResumeIndex() override;

    // The account's entries, most recently saved first.
    QList<ResumeEntry> entries(const QString& userId);

    // A position was saved (`forced`: a save the player makes whatever the change, on closing, seeking,
    // switching videos or leaving the foreground). Empty labels keep what the entry had.
    void recordSave(const ProgressKey& key, const ResumeLabels& labels, VideoDuration position,
                    VideoDuration duration, bool forced);
    // A position was removed: its entry goes.
    void recordRemoval(const ProgressKey& key);
    // Takes entries off the list and leaves their positions alone; true when one was there.
    bool forget(const QString& userId, const QList<std::pair<QString, QString>>& courseAndVideoIds);

    // The account's file ("" when the index is kept in memory only).
    QString filePath(const QString& userId) const;
    // Files written since the index was made (a figure for tests and benchmarks).
    int fileWrites() const { return m_fileWrites; }

Q_SIGNALS:
    // The account's entries changed (also when only in memory).
    void changed(const QString& userId);

private:
    struct Account {
        QList<ResumeEntry> entries; // most recent first
        bool unwritten = false;     // memory holds changes the file lacks
    };
    Account& account(const QString& userId);
    void load(const QString& userId, Account& account);
    void write(const QString& userId, Account& account);

    QString m_folder;
    Clock m_clock;
    QHash<QString, Account> m_accounts; // by trimmed user id
    int m_fileWrites = 0;
};

} // namespace hlv
