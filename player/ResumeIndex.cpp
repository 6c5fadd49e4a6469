/*
 * Holds each account's list of resumable videos in memory and mirrors it to one JSON file per
 * account. The first entries, recordSave or forget call for an account loads its file through
 * account(), and later calls work on the list in memory. A change edits that list first, then
 * either rewrites the whole file or marks the account unwritten, and finally emits changed. An
 * unwritten mark stays until a later write succeeds, and the destructor makes the last attempt.
 */
#include "player/ResumeIndex.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace hlv {

namespace {

// load sets aside a file with another version, so raising this number empties every stored list
// unless load also learns to read the old form.
constexpr int kFormatVersion = 1;
const QString kComponent = QStringLiteral("ResumeIndex");

// Truncates towards zero: 1.9 ms becomes 1.
qint64 wholeMs(VideoDuration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Used only to compare durations in recordSave, where 61.2 s and 61.9 s count as the same length.
qint64 wholeSeconds(VideoDuration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The field names and the date format must match those fromJson reads.
QJsonObject toJson(const ResumeEntry& e) {
    return {{QStringLiteral("courseId"), e.courseId},
            {QStringLiteral("courseName"), e.labels.courseName},
            {QStringLiteral("lessonId"), e.labels.lessonId},
            {QStringLiteral("lessonName"), e.labels.lessonName},
            {QStringLiteral("videoId"), e.videoId},
            {QStringLiteral("videoName"), e.labels.videoName},
            {QStringLiteral("durationMs"), wholeMs(e.duration)},
            {QStringLiteral("positionMs"), wholeMs(e.position)},
            {QStringLiteral("savedAt"), e.savedAt.toUTC().toString(Qt::ISODateWithMs)}};
}

// An entry as stored; none for one without its ids.
std::optional<ResumeEntry> fromJson(const QJsonValue& value) {
    // A value that is not an object becomes an empty one here, so it has no ids and is dropped
    // below.
    const QJsonObject o = value.toObject();
    ResumeEntry e;
    e.courseId = o.value(QStringLiteral("courseId")).toString().trimmed();
    e.videoId = o.value(QStringLiteral("videoId")).toString().trimmed();
    if (e.courseId.isEmpty() || e.videoId.isEmpty())
        return std::nullopt;
    e.labels.courseName = o.value(QStringLiteral("courseName")).toString();
    e.labels.lessonId = o.value(QStringLiteral("lessonId")).toString();
    e.labels.lessonName = o.value(QStringLiteral("lessonName")).toString();
    e.labels.videoName = o.value(QStringLiteral("videoName")).toString();
    // A missing or non-numeric value converts to 0, and a negative one is raised to 0: -250 reads
    // as 0.
    e.duration = std::chrono::milliseconds(
        std::max<qint64>(0, o.value(QStringLiteral("durationMs")).toVariant().toLongLong()));
    e.position = std::chrono::milliseconds(
        std::max<qint64>(0, o.value(QStringLiteral("positionMs")).toVariant().toLongLong()));
    e.savedAt = QDateTime::fromString(o.value(QStringLiteral("savedAt")).toString(), Qt::ISODateWithMs);
    // An entry without a readable time is kept, but sorts behind everything saved since 1970.
    if (!e.savedAt.isValid())
        e.savedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    return e;
}

// Only the arguments are trimmed, so the ids inside an entry must be trimmed when it is made, as
// fromJson and recordSave do.
bool sameVideo(const ResumeEntry& e, const QString& courseId, const QString& videoId) {
    return e.courseId == courseId.trimmed() && e.videoId == videoId.trimmed();
}

} // namespace

// The first match in chapter order wins, and the ids are compared exactly, without trimming.
std::optional<Lesson> lessonOfVideo(const QList<Chapter>& chapters, const QString& videoId) {
    for (const Chapter& chapter : chapters)
        for (const Lesson& lesson : chapter.lessons)
            for (const LessonVideo& video : lesson.videos)
                if (video.id == videoId)
                    return lesson;
    return std::nullopt;
}

ResumeLabels resumeLabelsFor(const QString& videoId, const QString& title, const QString& routeVideoId,
                             const ResumeLabels& route, const LessonLookup& lessonOf) {
    const bool routeVideo = videoId == routeVideoId;
    ResumeLabels labels;
    labels.courseName = route.courseName;
    // Another video without a title gets an empty name here; recordSave then keeps the name its
    // entry already had.
    labels.videoName = !title.isEmpty() ? title : routeVideo ? route.videoName : QString();
    if (routeVideo) {
        labels.lessonId = route.lessonId;
        labels.lessonName = route.lessonName;
    }
    // Also runs for the route's own video when the route has no lesson name. Id and name are
    // replaced together, so that both describe the same lesson.
    if (labels.lessonName.isEmpty() && lessonOf) {
        if (const std::optional<Lesson> lesson = lessonOf(videoId)) {
            labels.lessonId = lesson->id;
            labels.lessonName = lesson->title;
        }
    }
    return labels;
}

ResumeIndex::ResumeIndex(QString folder, Clock clock, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

ResumeIndex::~ResumeIndex() {
    // Accounts are marked by position-only saves and by failed writes. A write that fails here is
    // logged and not tried again.
    for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it)
        if (it->unwritten)
            write(it.key(), *it);
}

QString ResumeIndex::filePath(const QString& userId) const {
    if (m_folder.isEmpty())
        return {};
    // Hashing turns any id into a fixed-length file name of 64 hex digits, and trimming gives " u1
    // " and "u1" the same file.
    const QByteArray digest = QCryptographicHash::hash(userId.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return m_folder + QLatin1Char('/') + QString::fromLatin1(digest.toHex()) + QStringLiteral(".json");
}

ResumeIndex::Account& ResumeIndex::account(const QString& userId) {
    const QString id = userId.trimmed();
    auto it = m_accounts.find(id);
    if (it == m_accounts.end()) {
        // Inserted before loading, so an account whose file is missing or unusable stays known as
        // empty and is not read again. The returned reference points into the hash, and inserting
        // another account can invalidate it.
        it = m_accounts.insert(id, Account{});
        load(id, *it);
    }
    return *it;
}

void ResumeIndex::load(const QString& userId, Account& account) {
    const QString path = filePath(userId);
    if (path.isEmpty())
        return;
    const std::optional<QJsonObject> root = readJsonObjectFile(path, kComponent);
    if (!root)
        return;
    if (root->value(QStringLiteral("version")).toInt() != kFormatVersion ||
        !root->value(QStringLiteral("entries")).isArray()) {
        setFileAside(path, kComponent, QStringLiteral("not a resume index of version 1"));
        return;
    }
    for (const QJsonValue& value : root->value(QStringLiteral("entries")).toArray()) {
        std::optional<ResumeEntry> entry = fromJson(value);
        if (!entry)
            continue;
        // The first of two entries for one video wins. As write stores the list most recent first,
        // that is normally the newer one.
        const bool duplicate =
            std::any_of(account.entries.cbegin(), account.entries.cend(),
                        [&](const ResumeEntry& e) { return sameVideo(e, entry->courseId, entry->videoId); });
        if (!duplicate)
            account.entries.append(std::move(*entry));
    }
    // Stable, so entries with the same time, such as two saves in one millisecond, keep the order
    // they had in the file.
    std::stable_sort(account.entries.begin(), account.entries.end(),
                     [](const ResumeEntry& a, const ResumeEntry& b) { return a.savedAt > b.savedAt; });
}

void ResumeIndex::write(const QString& userId, Account& account) {
    const QString path = filePath(userId);
    if (path.isEmpty()) {
        // Without a folder there is no file to lag behind, so the mark is cleared.
        account.unwritten = false;
        return;
    }
    QJsonArray entries;
    // as_const keeps the loop from detaching, and so copying, a list still shared with a caller of
    // entries().
    for (const ResumeEntry& e : std::as_const(account.entries))
        entries.append(toJson(e));
    const QJsonObject root{{QStringLiteral("version"), kFormatVersion}, {QStringLiteral("entries"), entries}};
    QString error;
    ++m_fileWrites;
    if (writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
        account.unwritten = false;
    } else {
        // The old file stays whole; the next write of the account carries these changes too.
        account.unwritten = true;
        log::line(QStringLiteral("ResumeIndex: could not write %1 (%2)").arg(path, error));
    }
}

QList<ResumeEntry> ResumeIndex::entries(const QString& userId) {
    return account(userId).entries;
}

void ResumeIndex::recordSave(const ProgressKey& key, const ResumeLabels& labels, VideoDuration position,
                             VideoDuration duration, bool forced) {
    Account& held = account(key.userId);
    // Whole milliseconds, as the position store and the file keep them.
    const auto whole = [](VideoDuration d) { return VideoDuration(std::chrono::milliseconds(wholeMs(d))); };
    ResumeEntry entry{key.courseId.trimmed(), key.videoId.trimmed(), labels,
                      whole(duration),        whole(position),       m_clock()};
    bool changedBeyondPosition = true;
    const auto it = std::find_if(held.entries.begin(), held.entries.end(), [&](const ResumeEntry& e) {
        return sameVideo(e, key.courseId, key.videoId);
    });
    if (it != held.entries.end()) {
        // Empty fields are filled before the comparison, so a save that knows fewer names neither
        // erases the old ones nor counts as a change.
        entry.labels = labels.over(it->labels);
        // Must be worked out before the erase invalidates the iterator. A move to the front counts
        // as a change: after switching from video A to B, B's first save writes the file, and its
        // next ones stay in memory if only the position differs. A duration going from 599.9 s to
        // 600.1 s counts too, one from 600.2 s to 600.9 s does not.
        changedBeyondPosition = entry.labels != it->labels ||
                                wholeSeconds(entry.duration) != wholeSeconds(it->duration) ||
                                it != held.entries.begin();
        held.entries.erase(it);
    }
    held.entries.prepend(std::move(entry));
    if (forced || changedBeyondPosition)
        write(key.userId.trimmed(), held);
    else
        held.unwritten = true;
    // Emitted last, so a directly connected slot that calls entries() already sees the new list.
    Q_EMIT changed(key.userId.trimmed());
}

void ResumeIndex::recordRemoval(const ProgressKey& key) {
    forget(key.userId, {{key.courseId, key.videoId}});
}

bool ResumeIndex::forget(const QString& userId, const QList<std::pair<QString, QString>>& courseAndVideoIds) {
    Account& held = account(userId);
    const qsizetype before = held.entries.size();
    held.entries.removeIf([&](const ResumeEntry& e) {
        return std::any_of(courseAndVideoIds.cbegin(), courseAndVideoIds.cend(),
                           [&](const auto& ids) { return sameVideo(e, ids.first, ids.second); });
    });
    // With no match there is neither a file write nor a signal. The true below speaks of the list
    // alone: if the write fails, the entry is still gone from memory and the account stays marked.
    if (held.entries.size() == before)
        return false;
    write(userId.trimmed(), held);
    Q_EMIT changed(userId.trimmed());
    return true;
}

} // namespace hlv
