#pragma once

#include "catalog/CourseFind.h"
#include "catalog/CourseModel.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace hlv {

// A student's note pinned to a moment of a video.
struct VideoNote {
    QString id;
    QString videoId;
    // The video's name when the note was written: shown when the course no longer lists the video.
    QString videoTitle;
    qint64 positionMs = 0;
    QString text;
    qint64 createdMs = 0; // milliseconds since the epoch, UTC
    qint64 editedMs = 0;

    bool operator==(const VideoNote&) const = default;
};

// Time order: by position, then by when the note was written, then by id (stable for equal times).
bool noteBefore(const VideoNote& a, const VideoNote& b);

// The notes as the course search finds them (their time written as the player writes it).
QList<CourseFindNote> findableNotes(const QList<VideoNote>& notes);

// The notes of every account and course, one file per account and course in `folder` (mode 0700):
// "<sha-256 of the compact JSON pair [user id, course id]>.json", mode 0600, replaced atomically on every
// change, so a change has reached the file when its call returns. A failed write changes nothing, in memory
// or on disk, and gives its reason in the student's words. An unreadable file is set aside (renamed
// "*.corrupt-<time>") and the course starts empty; an entry this version cannot read is kept as it is and
// written back with the others. Note texts are never logged.
class NotesStore : public QObject {
    Q_OBJECT
public:
    explicit NotesStore(QString folder, QObject* parent = nullptr);

    QString folder() const { return m_folder; }
    QString fileOf(const QString& userId, const QString& courseId) const;

    // Every note of the course, in no particular order.
    QList<VideoNote> notes(const QString& userId, const QString& courseId);
    // The notes of one video in time order.
    QList<VideoNote> notesOf(const QString& userId, const QString& courseId, const QString& videoId);
    std::optional<VideoNote> note(const QString& userId, const QString& courseId, const QString& noteId);
    int count(const QString& userId, const QString& courseId);

    // Each gives the written note (add, edit) or true, or nothing with the reason in `error`.
    std::optional<VideoNote> add(const QString& userId, const QString& courseId, const QString& videoId,
                                 const QString& videoTitle, qint64 positionMs, const QString& text,
                                 QString* error = nullptr);
    std::optional<VideoNote> edit(const QString& userId, const QString& courseId, const QString& noteId,
                                  const QString& text, QString* error = nullptr);
    // The removed note, for undoing.
    std::optional<VideoNote> remove(const QString& userId, const QString& courseId, const QString& noteId,
                                    QString* error = nullptr);
    // Puts a removed note back as it was (same id); nothing happens when a note with its id exists.
    bool restore(const QString& userId, const QString& courseId, const VideoNote& note,
                 QString* error = nullptr);

    // The texts a student reads for a failed write: "ổ đĩa đã đầy", "không có quyền ghi …", else the
    // system's own words.
    static QString describeWriteError(const QString& systemText);

Q_SIGNALS:
    // The notes of this account and course changed (after a successful write).
    void changed(const QString& userId, const QString& courseId);

private:
    struct Book {
        QList<VideoNote> notes;
        QJsonArray unreadable; // entries kept as they were
    };
    Book& book(const QString& userId, const QString& courseId);
    bool write(const QString& userId, const QString& courseId, const Book& book, QString* error);

    QString m_folder;
    QHash<QString, Book> m_books; // by file path
};

// The notes of a course grouped as its contents are: per lesson (in course order) its videos that have
// notes, each with its notes in time order. Notes of videos the contents do not list come last, in a group
// of their own (empty lesson id) titled "Video không còn trong khóa học", by the names they were written
// under.
struct NoteVideoGroup {
    QString videoId;
    QString videoName;
    QList<VideoNote> notes;
};
struct NoteLessonGroup {
    QString chapterId;
    QString lessonId;
    QString lessonTitle;
    QList<NoteVideoGroup> videos;
};
QList<NoteLessonGroup> groupNotes(const QList<Chapter>& chapters, const QList<VideoNote>& notes);

// The notes as a Markdown document: "# Ghi chú: <course>", then "## <lesson>" and "### <video>" headings
// and one "- [12:34] text" item per note (further lines of a note indented under its item). Ends with one
// line break.
QString notesMarkdown(const QString& courseName, const QList<NoteLessonGroup>& groups);

} // namespace hlv
