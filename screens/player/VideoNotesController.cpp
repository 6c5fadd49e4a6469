/*
 * Keeps a list of one video's notes and a draft for a new one, and passes writes on to a shared
 * NotesStore. Playback signals lead to followVideo, which switches the list when the video id
 * changes, and to updateDraftTime, which refreshes the time shown beside the draft. Adding,
 * editing and removing don't touch the list themselves: it is rebuilt in reload, which runs on the
 * store's changed signal or on a change of video. Store failures end up in the message, and the
 * next successful write clears it.
 */
#include "screens/player/VideoNotesController.h"

#include "player/ProgressStore.h"
#include "screens/player/PlaybackFlow.h"
#include "shell/Appearance.h"

namespace hlv {

namespace {

QString timeText(qint64 ms) {
    // A negative position is shown as zero: -1 gives the same text as 0.
    return formatPlayerTime(std::chrono::milliseconds(std::max<qint64>(0, ms)));
}

} // namespace

VideoNotesController::VideoNotesController(PlaybackFlow* flow, std::shared_ptr<NotesStore> store,
                                           QString userId, QString courseId, Notices* notices,
                                           QObject* parent)
    : QObject(parent),
      m_flow(flow),
      m_store(std::move(store)),
      m_userId(std::move(userId)),
      m_courseId(std::move(courseId)),
      m_notices(notices) {
    if (m_flow) {
        connect(m_flow, &PlaybackFlow::changed, this, &VideoNotesController::followVideo);
        connect(m_flow, &PlaybackFlow::positionMsChanged, this, &VideoNotesController::updateDraftTime);
    }
    if (m_store)
        connect(m_store.get(), &NotesStore::changed, this,
                [this](const QString& userId, const QString& courseId) {
                    // The store reports changes for every user and course it holds, so other pairs
                    // are ignored.
                    if (userId == m_userId && courseId == m_courseId)
                        reload();
                });
    // Loads the notes of a video that is already current; with none yet, the ids are both empty
    // and this returns at once.
    followVideo();
}

void VideoNotesController::followVideo() {
    const QString current = m_flow ? m_flow->currentVideoId() : QString();
    if (current == m_videoId)
        return;
    // Set before reload, which reads it to choose the notes. The draft and its pin are left alone,
    // so a half-typed note still belongs to the video it was begun on.
    m_videoId = current;
    if (!m_editingId.isEmpty()) {
        m_editingId.clear();
        Q_EMIT editingChanged();
    }
    reload();
    updateDraftTime();
}

void VideoNotesController::reload() {
    m_notes = m_store && !m_videoId.isEmpty() ? m_store->notesOf(m_userId, m_courseId, m_videoId)
                                              : QList<VideoNote>{};
    m_rows.clear();
    // The position goes out as a double, the number type of QML's JavaScript; milliseconds stay
    // exact in it up to 2^53.
    for (const VideoNote& note : std::as_const(m_notes))
        m_rows.append(QVariantMap{{QStringLiteral("id"), note.id},
                                  {QStringLiteral("positionMs"), static_cast<double>(note.positionMs)},
                                  {QStringLiteral("timeText"), timeText(note.positionMs)},
                                  {QStringLiteral("text"), note.text}});
    // An edit can't outlive its note: if the note is no longer listed, editing ends before the new
    // rows are announced.
    if (!m_editingId.isEmpty() && std::none_of(m_notes.begin(), m_notes.end(),
                                               [this](const VideoNote& n) { return n.id == m_editingId; })) {
        m_editingId.clear();
        Q_EMIT editingChanged();
    }
    Q_EMIT notesChanged();
}

void VideoNotesController::setDraft(const QString& text) {
    if (text == m_draft)
        return;
    m_draft = text;
    // Blanks alone count as empty and pin nothing. Typing "a" at 83000 ms pins 83000; "ab" at
    // 90000 keeps 83000; clearing the field releases it.
    if (m_draft.trimmed().isEmpty()) {
        m_pinnedMs.reset();
        m_pinnedVideoId.clear();
    } else if (!m_pinnedMs) {
        m_pinnedMs = m_flow ? m_flow->positionMs() : 0;
        m_pinnedVideoId = m_videoId;
    }
    Q_EMIT draftChanged();
    updateDraftTime();
}

qint64 VideoNotesController::draftPositionMs() const {
    if (m_pinnedMs)
        return *m_pinnedMs;
    return m_flow ? m_flow->positionMs() : 0;
}

QString VideoNotesController::draftTimeText() const {
    return timeText(draftPositionMs());
}

QString VideoNotesController::placeholder() const {
    return QStringLiteral("Thêm ghi chú tại ") + draftTimeText() + QStringLiteral("…");
}

void VideoNotesController::updateDraftTime() {
    const QString shown = draftTimeText();
    // Position updates come far more often than the text changes, so only a different text is
    // signalled.
    if (shown == m_shownDraftTime)
        return;
    m_shownDraftTime = shown;
    Q_EMIT draftTimeChanged();
}

void VideoNotesController::setMessage(const QString& message) {
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

bool VideoNotesController::submit() {
    const QString text = m_draft.trimmed();
    // A pinned draft goes to the video it was begun on, even if another plays now.
    const QString videoId = m_pinnedMs ? m_pinnedVideoId : m_videoId;
    if (text.isEmpty() || videoId.isEmpty() || !m_store)
        return false;
    // The flow knows only the current video's title, so a draft pinned to an earlier video is
    // stored with an empty one.
    const QString title = m_flow && videoId == m_videoId ? m_flow->title() : QString();
    QString error;
    if (!m_store->add(m_userId, m_courseId, videoId, title, draftPositionMs(), text, &error)) {
        setMessage(kSaveFailed + error);
        return false;
    }
    setMessage({});
    // Released only after the write, since draftPositionMs reads the pin; a failed write keeps
    // both text and moment.
    m_pinnedMs.reset();
    m_pinnedVideoId.clear();
    m_draft.clear();
    Q_EMIT draftChanged();
    updateDraftTime();
    return true;
}

void VideoNotesController::seekTo(const QString& noteId) {
    for (const VideoNote& note : std::as_const(m_notes)) {
        if (note.id == noteId) {
            if (m_flow)
                m_flow->seekToMs(note.positionMs);
            return;
        }
    }
}

void VideoNotesController::startEdit(const QString& noteId) {
    if (noteId == m_editingId)
        return;
    m_editingId = noteId;
    Q_EMIT editingChanged();
}

void VideoNotesController::cancelEdit() {
    if (m_editingId.isEmpty())
        return;
    m_editingId.clear();
    Q_EMIT editingChanged();
}

bool VideoNotesController::saveEdit(const QString& noteId, const QString& text) {
    if (!m_store)
        return false;
    const QString trimmed = text.trimmed();
    // On this path cancelEdit isn't called; editing ends when reload finds the note gone.
    if (trimmed.isEmpty())
        return remove(noteId);
    QString error;
    if (!m_store->edit(m_userId, m_courseId, noteId, trimmed, &error)) {
        setMessage(kSaveFailed + error);
        return false;
    }
    setMessage({});
    cancelEdit();
    return true;
}

bool VideoNotesController::remove(const QString& noteId) {
    if (!m_store)
        return false;
    QString error;
    const std::optional<VideoNote> removed = m_store->remove(m_userId, m_courseId, noteId, &error);
    if (!removed) {
        setMessage(kSaveFailed + error);
        return false;
    }
    setMessage({});
    if (m_notices) {
        // The undo belongs to the store, not to this page: it works after the page has gone too.
        const std::shared_ptr<NotesStore> store = m_store;
        // The snack bar may be gone when the undo runs, so it is held weakly, while the store is
        // kept alive by its shared pointer. Nothing here captures this, which is why a failed
        // restore is shown through the notices and not through setMessage.
        const QPointer<Notices> notices = m_notices;
        const QString userId = m_userId;
        const QString courseId = m_courseId;
        const VideoNote note = *removed;
        m_notices->showWithAction(kDeleted, kUndo, [store, notices, userId, courseId, note] {
            QString why;
            if (!store->restore(userId, courseId, note, &why) && notices)
                notices->show(kSaveFailed + why);
        });
    }
    return true;
}

} // namespace hlv
