/*
 * Keeps students' notes in JSON files and shapes them for the course search, for a list by lesson
 * and for a Markdown export. Reads go through book(), which loads a file on first use and answers
 * from m_books afterwards. A change is made on a copy of the cached book, written to disk, and
 * only then put into the cache and announced with changed(), so memory never runs ahead of the
 * file. groupNotes() arranges a flat list by lesson and video, and notesMarkdown() turns those
 * groups into text.
 */
#include "player/VideoNotes.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "player/ProgressStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace hlv {

namespace {

// book() sets aside a file with any other version, and one without a version reads as 0. Raising
// this number without converting old files would therefore put every existing one aside.
constexpr int kFileVersion = 1;
const QString kComponent = QStringLiteral("NotesStore");

// Id, video id, text and a position of at least 0 are required; a value that is not an object
// fails too, since it reads as an empty object. The title and the two times may be missing and
// become empty or 0. On nullopt book() keeps the raw entry.
std::optional<VideoNote> noteFromJson(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue video = o.value(QStringLiteral("videoId"));
    const QJsonValue text = o.value(QStringLiteral("text"));
    const QJsonValue position = o.value(QStringLiteral("positionMs"));
    if (!id.isString() || id.toString().isEmpty() || !video.isString() || video.toString().isEmpty() ||
        !text.isString() || !position.isDouble() || position.toDouble() < 0)
        return std::nullopt;
    VideoNote note;
    note.id = id.toString();
    note.videoId = video.toString();
    note.videoTitle = o.value(QStringLiteral("videoTitle")).toString();
    note.positionMs = static_cast<qint64>(position.toDouble());
    note.text = text.toString();
    note.createdMs = static_cast<qint64>(o.value(QStringLiteral("createdMs")).toDouble());
    note.editedMs = static_cast<qint64>(o.value(QStringLiteral("editedMs")).toDouble());
    return note;
}

// Times go out as doubles, the number type of JSON, which hold whole milliseconds exactly up to
// 2^53. The keys must match those noteFromJson() reads.
QJsonObject toJson(const VideoNote& note) {
    return {{QStringLiteral("id"), note.id},
            {QStringLiteral("videoId"), note.videoId},
            {QStringLiteral("videoTitle"), note.videoTitle},
            {QStringLiteral("positionMs"), static_cast<double>(note.positionMs)},
            {QStringLiteral("text"), note.text},
            {QStringLiteral("createdMs"), static_cast<double>(note.createdMs)},
            {QStringLiteral("editedMs"), static_cast<double>(note.editedMs)}};
}

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The id decides last, so two different notes never compare equal and std::sort, which is not
// stable, still gives one fixed order.
bool noteBefore(const VideoNote& a, const VideoNote& b) {
    if (a.positionMs != b.positionMs)
        return a.positionMs < b.positionMs;
    if (a.createdMs != b.createdMs)
        return a.createdMs < b.createdMs;
    return a.id < b.id;
}

// Nothing is read here; each file is loaded when its account and course are first asked for.
NotesStore::NotesStore(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {}

QList<CourseFindNote> findableNotes(const QList<VideoNote>& notes) {
    QList<CourseFindNote> findable;
    findable.reserve(notes.size());
    for (const VideoNote& note : notes)
        findable.append({note.id, note.videoId, note.positionMs,
                         formatPlayerTime(std::chrono::milliseconds(note.positionMs)), note.text});
    return findable;
}

QString NotesStore::fileOf(const QString& userId, const QString& courseId) const {
    // Hashing a JSON pair keeps the border between the ids: "a" with "bc" and "ab" with "c" give
    // different names, which plain joining would not. Ids differing only in surrounding spaces
    // share a file. The hex digest also makes a valid file name of any id.
    const QJsonArray pair{userId.trimmed(), courseId.trimmed()};
    const QByteArray json = QJsonDocument(pair).toJson(QJsonDocument::Compact);
    return m_folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".json");
}

// The returned reference points into m_books, and a later insert may move the entries, so use it
// at once and don't hold it across another call. A missing file is cached as an empty book as
// well, and is not looked for again.
NotesStore::Book& NotesStore::book(const QString& userId, const QString& courseId) {
    const QString path = fileOf(userId, courseId);
    auto it = m_books.find(path);
    if (it != m_books.end())
        return *it;
    Book loaded;
    if (const std::optional<QJsonObject> object = readJsonObjectFile(path, kComponent)) {
        const QJsonValue entries = object->value(QStringLiteral("notes"));
        if (object->value(QStringLiteral("version")).toInt() != kFileVersion || !entries.isArray()) {
            setFileAside(path, kComponent, QStringLiteral("not a notes file of version 1"));
        } else {
            // One bad entry costs only itself: it goes to the unreadable list while the rest of
            // the file loads as usual.
            for (const QJsonValue& entry : entries.toArray()) {
                if (std::optional<VideoNote> note = noteFromJson(entry))
                    loaded.notes.append(*note);
                else
                    loaded.unreadable.append(entry);
            }
        }
    }
    return *m_books.insert(path, std::move(loaded));
}

// Writes the book it is given and leaves m_books alone; the caller stores the book there once this
// returns true. The whole file is rewritten each time, even for a change to one note.
bool NotesStore::write(const QString& userId, const QString& courseId, const Book& book, QString* error) {
    QJsonArray entries;
    for (const VideoNote& note : book.notes)
        entries.append(toJson(note));
    // Without this loop the next change to the course would erase the entries noteFromJson()
    // refused. They move behind the readable notes, which does no harm as the file's order carries
    // no meaning.
    for (const QJsonValue& entry : book.unreadable)
        entries.append(entry);
    const QJsonObject file{{QStringLiteral("version"), kFileVersion},
                           {QStringLiteral("userId"), userId},
                           {QStringLiteral("courseId"), courseId},
                           {QStringLiteral("notes"), entries}};
    // With an empty folder fileOf() would give "/<hash>.json", a path in the root of the file
    // system.
    if (m_folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("không có thư mục dữ liệu");
        return false;
    }
    // Owner-only rights are set just when the folder is created here; an existing folder keeps its
    // own. A failed mkpath is not reported at this point, the write below goes ahead and gives the
    // reason.
    if (!QDir(m_folder).exists() && QDir().mkpath(m_folder))
        QFile::setPermissions(m_folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString why;
    if (writeFileAtomically(fileOf(userId, courseId), QJsonDocument(file).toJson(QJsonDocument::Compact),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner, &why))
        return true;
    // Only the reason goes to the log: the file's content is the student's own.
    log::line(QStringLiteral("NotesStore: could not write a notes file (%1)").arg(why));
    if (error)
        *error = describeWriteError(why);
    return false;
}

// Matches parts of the lower-cased system text, the full disk before the missing rights. "No space
// left on device" gives the first message, "Permission denied" the second, and an empty text the
// one for an unknown error.
QString NotesStore::describeWriteError(const QString& systemText) {
    const QString lower = systemText.toLower();
    // A short write (the disk or the file size limit reached) leaves Qt with no system text: "Unknown error".
    if (lower.contains(QStringLiteral("no space")) || lower.contains(QStringLiteral("quota")) ||
        lower.contains(QStringLiteral("file too large")) || lower.contains(QStringLiteral("unknown error")))
        return QStringLiteral("ổ đĩa đã đầy");
    if (lower.contains(QStringLiteral("permission")) || lower.contains(QStringLiteral("read-only")) ||
        lower.contains(QStringLiteral("cannot create")))
        return QStringLiteral("không có quyền ghi vào thư mục dữ liệu");
    return systemText.isEmpty() ? QStringLiteral("lỗi không rõ") : systemText;
}

QList<VideoNote> NotesStore::notes(const QString& userId, const QString& courseId) {
    return book(userId, courseId).notes;
}

// Filters the whole course's notes on each call and sorts the copy, so the cached order stays as
// it was.
QList<VideoNote> NotesStore::notesOf(const QString& userId, const QString& courseId, const QString& videoId) {
    QList<VideoNote> result;
    for (const VideoNote& note : book(userId, courseId).notes)
        if (note.videoId == videoId)
            result.append(note);
    std::sort(result.begin(), result.end(), noteBefore);
    return result;
}

std::optional<VideoNote> NotesStore::note(const QString& userId, const QString& courseId,
                                          const QString& noteId) {
    for (const VideoNote& note : book(userId, courseId).notes)
        if (note.id == noteId)
            return note;
    return std::nullopt;
}

int NotesStore::count(const QString& userId, const QString& courseId) {
    return static_cast<int>(book(userId, courseId).notes.size());
}

std::optional<VideoNote> NotesStore::add(const QString& userId, const QString& courseId,
                                         const QString& videoId, const QString& videoTitle, qint64 positionMs,
                                         const QString& text, QString* error) {
    VideoNote note;
    note.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    note.videoId = videoId;
    note.videoTitle = videoTitle;
    // A negative position becomes 0, for instance -250. Stored as it came, the note would be
    // refused by noteFromJson() at the next load and vanish from the lists.
    note.positionMs = std::max<qint64>(0, positionMs);
    note.text = text;
    note.createdMs = note.editedMs = now();
    // Working on a copy is what leaves the cached book untouched when the write fails. QList
    // shares its data until it is modified, so the copy costs little before the append.
    Book changed = book(userId, courseId);
    changed.notes.append(note);
    if (!write(userId, courseId, changed, error))
        return std::nullopt;
    // Stored before the signal, so that a slot calling notes() already sees the new note.
    m_books.insert(fileOf(userId, courseId), std::move(changed));
    // The local variable `changed` hides the signal of that name, hence `this->`.
    Q_EMIT this->changed(userId, courseId);
    return note;
}

std::optional<VideoNote> NotesStore::edit(const QString& userId, const QString& courseId,
                                          const QString& noteId, const QString& text, QString* error) {
    Book changed = book(userId, courseId);
    for (VideoNote& note : changed.notes) {
        if (note.id != noteId)
            continue;
        // An unchanged text counts as success without a write or a signal, and editedMs keeps its
        // old value.
        if (note.text == text)
            return note;
        note.text = text;
        note.editedMs = now();
        // `note` refers into `changed`, which is moved into the cache below, so the result has to
        // be copied first.
        const VideoNote written = note;
        if (!write(userId, courseId, changed, error))
            return std::nullopt;
        m_books.insert(fileOf(userId, courseId), std::move(changed));
        Q_EMIT this->changed(userId, courseId);
        return written;
    }
    if (error)
        *error = QStringLiteral("ghi chú không còn nữa");
    return std::nullopt;
}

std::optional<VideoNote> NotesStore::remove(const QString& userId, const QString& courseId,
                                            const QString& noteId, QString* error) {
    Book changed = book(userId, courseId);
    for (qsizetype i = 0; i < changed.notes.size(); ++i) {
        if (changed.notes.at(i).id != noteId)
            continue;
        // Taking an element out while looping is fine here because every path below returns. The
        // copy is what restore() needs to bring the note back with its id and times.
        const VideoNote removed = changed.notes.takeAt(i);
        if (!write(userId, courseId, changed, error))
            return std::nullopt;
        m_books.insert(fileOf(userId, courseId), std::move(changed));
        Q_EMIT this->changed(userId, courseId);
        return removed;
    }
    if (error)
        *error = QStringLiteral("ghi chú không còn nữa");
    return std::nullopt;
}

bool NotesStore::restore(const QString& userId, const QString& courseId, const VideoNote& note,
                         QString* error) {
    Book changed = book(userId, courseId);
    // Restoring the same note twice succeeds without adding a duplicate, writing the file or
    // emitting the signal.
    for (const VideoNote& existing : changed.notes)
        if (existing.id == note.id)
            return true;
    changed.notes.append(note);
    if (!write(userId, courseId, changed, error))
        return false;
    m_books.insert(fileOf(userId, courseId), std::move(changed));
    Q_EMIT this->changed(userId, courseId);
    return true;
}

// Sorts the notes into one bucket per video, then walks the course and takes out the bucket of
// each video it meets. Whatever is left belongs to videos the course does not list.
QList<NoteLessonGroup> groupNotes(const QList<Chapter>& chapters, const QList<VideoNote>& notes) {
    QHash<QString, QList<VideoNote>> byVideo;
    for (const VideoNote& note : notes)
        byVideo[note.videoId].append(note);
    QList<NoteLessonGroup> groups;
    for (const Chapter& chapter : chapters) {
        for (const Lesson& lesson : chapter.lessons) {
            NoteLessonGroup group{chapter.id, lesson.id, lesson.title, {}};
            for (const LessonVideo& video : lesson.videos) {
                auto it = byVideo.find(video.id);
                if (it == byVideo.end())
                    continue;
                QList<VideoNote> list = std::move(*it);
                // Erasing marks the video as placed: if it is listed again further on, its notes
                // appear only at the first place. The list has to be moved out beforehand, as
                // erasing destroys it.
                byVideo.erase(it);
                std::sort(list.begin(), list.end(), noteBefore);
                group.videos.append({video.id, video.name, std::move(list)});
            }
            // Lessons whose videos have no notes get no group.
            if (!group.videos.isEmpty())
                groups.append(std::move(group));
        }
    }
    if (!byVideo.isEmpty()) {
        NoteLessonGroup others{{}, {}, QStringLiteral("Video không còn trong khóa học"), {}};
        for (auto it = byVideo.begin(); it != byVideo.end(); ++it) {
            QList<VideoNote> list = *it;
            std::sort(list.begin(), list.end(), noteBefore);
            // A bucket exists only because a note was appended to it, so first() is valid. After
            // the sort it is the note earliest in the video, and its title names the video; if
            // that is empty, the id is used, as "Video 42" for id "42".
            const QString name = list.first().videoTitle.isEmpty() ? QStringLiteral("Video ") + it.key()
                                                                   : list.first().videoTitle;
            others.videos.append({it.key(), name, std::move(list)});
        }
        // QHash iterates in no defined order, so without this sort the group could come out
        // differently from run to run. The id separates videos of the same name.
        std::sort(others.videos.begin(), others.videos.end(),
                  [](const NoteVideoGroup& a, const NoteVideoGroup& b) {
                      return a.videoName != b.videoName ? a.videoName < b.videoName : a.videoId < b.videoId;
                  });
        groups.append(std::move(others));
    }
    return groups;
}

namespace {

// One line of heading text: line breaks become spaces.
QString headingText(const QString& text) {
    QString line = text;
    // A heading ends at the line break, so a break left inside a title would push its rest into
    // the body. "\r\n" becomes two spaces.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

} // namespace

QString notesMarkdown(const QString& courseName, const QList<NoteLessonGroup>& groups) {
    QString out = QStringLiteral("# Ghi chú: ") + headingText(courseName) + QLatin1Char('\n');
    for (const NoteLessonGroup& lesson : groups) {
        out += QStringLiteral("\n## ") + headingText(lesson.lessonTitle) + QLatin1Char('\n');
        for (const NoteVideoGroup& video : lesson.videos) {
            out += QStringLiteral("\n### ") + headingText(video.videoName) + QStringLiteral("\n\n");
            for (const VideoNote& note : video.notes) {
                QString text = note.text;
                // "\r\n" must be replaced first; otherwise its "\r" would turn into a second line
                // break and add a blank line.
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), '\n');
                // Trimming drops blank lines at both ends. Splitting an empty text still gives one
                // empty string, so lines.first() exists even for a note without text.
                const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
                out += QStringLiteral("- [") + formatPlayerTime(std::chrono::milliseconds(note.positionMs)) +
                       QStringLiteral("] ") + lines.first().trimmed() + QLatin1Char('\n');
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const QString line = lines.at(i).trimmed();
                    // Two spaces keep a further line inside its list item. A blank line gets none,
                    // so it leaves no trailing spaces: "a\n\nb" ends as "a", an empty line and "
                    // b".
                    out += line.isEmpty() ? QStringLiteral("\n") : QStringLiteral("  ") + line + '\n';
                }
            }
        }
    }
    return out;
}

} // namespace hlv
