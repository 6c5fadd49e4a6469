/*
 * Turns one course's stored notes and its loaded chapters into the nested rows the page shows, and
 * exports the same groups as Markdown. A change of the contents' state or of this course's notes
 * runs rebuild(), which recomputes groups, rows and count together before it emits changed().
 * openNote() and markdown() read the groups left by the last rebuild(), so they agree with what
 * the page was last told.
 */
#include "screens/courses/CourseNotesController.h"

#include "core/AtomicFile.h"
#include "player/ProgressStore.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace hlv {

CourseNotesController::CourseNotesController(CourseNotesRouteArgs args, CourseContentController* content,
                                             std::shared_ptr<NotesStore> store, Navigator* navigator,
                                             Notices* notices, QObject* parent)
    : QObject(parent),
      m_args(std::move(args)),
      m_content(content),
      m_store(std::move(store)),
      m_navigator(navigator),
      m_notices(notices) {
    if (m_content)
        connect(m_content, &CourseContentController::stateChanged, this, &CourseNotesController::rebuild);
    if (m_store)
        connect(m_store.get(), &NotesStore::changed, this,
                [this](const QString& userId, const QString& courseId) {
                    // The store reports changes for other users and courses too; those leave this
                    // page alone.
                    if (userId == m_args.session.idUser && courseId == m_args.course.id)
                        rebuild();
                });
    // Fills the page from what is already there, before any signal arrives.
    rebuild();
}

CourseNotesController::Body CourseNotesController::body() const {
    // Only a pending load hides the notes. After a failed load, or without a content controller,
    // they are still shown.
    if (m_content && (m_content->status() == CourseContentController::Status::Initial ||
                      m_content->status() == CourseContentController::Status::Loading))
        return Body::Loading;
    return m_count > 0 ? Body::Notes : Body::Empty;
}

void CourseNotesController::rebuild() {
    const QList<VideoNote> notes =
        m_store ? m_store->notes(m_args.session.idUser, m_args.course.id) : QList<VideoNote>{};
    const bool loaded = m_content && m_content->status() == CourseContentController::Status::Loaded;
    // Chapters are passed only once loaded; until then the notes are grouped against an empty
    // list.
    m_groups = groupNotes(loaded ? m_content->state().chapters : QList<Chapter>{}, notes);
    // Without the course's contents the videos are listed by the names the notes were written under.
    if (!loaded && !m_groups.isEmpty())
        m_groups.first().lessonTitle = QStringLiteral("Các video");
    m_count = static_cast<int>(notes.size());
    // The rows are built afresh each time; without this, each rebuild would append the groups
    // again.
    m_rows.clear();
    for (const NoteLessonGroup& group : std::as_const(m_groups)) {
        QVariantList videos;
        for (const NoteVideoGroup& video : group.videos) {
            QVariantList rows;
            for (const VideoNote& note : video.notes)
                rows.append(QVariantMap{{QStringLiteral("id"), note.id},
                                        {QStringLiteral("timeText"),
                                         formatPlayerTime(std::chrono::milliseconds(note.positionMs))},
                                        {QStringLiteral("text"), note.text}});
            videos.append(QVariantMap{{QStringLiteral("videoId"), video.videoId},
                                      {QStringLiteral("name"), video.videoName},
                                      {QStringLiteral("notes"), rows}});
        }
        // A group without a lesson id gets the fixed key "others", so its key is never empty.
        m_rows.append(QVariantMap{
            {QStringLiteral("key"), group.lessonId.isEmpty() ? QStringLiteral("others") : group.lessonId},
            {QStringLiteral("title"), group.lessonTitle},
            {QStringLiteral("videos"), videos}});
    }
    // Emitted last, so that readers of body, groups and count see one consistent state.
    Q_EMIT changed();
}

QString CourseNotesController::suggestedFileName() const {
    // Covers the path separators, the other characters Windows refuses, and the control characters
    // below 0x20. Static, so the pattern is compiled once.
    static const QRegularExpression refused(QStringLiteral(R"([/\\:*?"<>|\x00-\x1f])"));
    QString name = m_args.course.name;
    name.replace(refused, QStringLiteral(" "));
    // Joins the gaps left by the replacement: "C/C++: A?" becomes "C C++  A " and then "C C++ A".
    name = name.simplified();
    // Reached when the name was blank or held nothing but refused characters.
    if (name.isEmpty())
        name = QStringLiteral("Khóa học");
    return name + QStringLiteral(" - ghi chú.md");
}

QUrl CourseNotesController::suggestedFolder() const {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// Looks the id up in the current groups. An id that is no longer there, such as that of a note
// deleted meanwhile, opens nothing.
void CourseNotesController::openNote(const QString& noteId) {
    for (const NoteLessonGroup& group : std::as_const(m_groups))
        for (const NoteVideoGroup& video : group.videos)
            for (const VideoNote& note : video.notes)
                if (note.id == noteId) {
                    if (m_navigator)
                        m_navigator->push(routes::player,
                                          QVariant::fromValue(PlayerRouteArgs{
                                              // The video's id and name come from the enclosing
                                              // group, and the position is passed on in unrounded
                                              // milliseconds.
                                              m_args.session.idUser, m_args.course.id, video.videoId,
                                              video.videoName, m_args.course.name, note.positionMs}));
                    return;
                }
}

QString CourseNotesController::markdown() const {
    return notesMarkdown(m_args.course.name, m_groups);
}

bool CourseNotesController::exportTo(const QUrl& file) {
    // A remote URL has no local path, so it is turned down before anything is written.
    if (!file.isLocalFile()) {
        if (m_notices)
            m_notices->show(kExportFailed + QStringLiteral("chỉ lưu được vào một tệp trên máy"));
        return false;
    }
    const QString path = file.toLocalFile();
    QString error;
    // Only the owner may read or write the exported file. On failure `error` supplies the reason
    // shown in the notice.
    if (!writeFileAtomically(path, markdown().toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                             &error)) {
        if (m_notices)
            m_notices->show(kExportFailed + NotesStore::describeWriteError(error));
        return false;
    }
    // The notice is optional; the result reports the write alone, even when the notices object is
    // gone.
    if (m_notices)
        m_notices->show(kExported + path);
    return true;
}

QString CourseNotesController::presetExportPath() const {
#ifdef HLV_TEST_HOOKS
    // An unset variable yields an empty string, the same answer as in builds without the hooks.
    return qEnvironmentVariable("HLV_ZIZER_TEST_EXPORT_PATH");
#else
    return {};
#endif
}

} // namespace hlv
