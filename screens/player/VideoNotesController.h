#pragma once

#include "player/VideoNotes.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hlv {

class Notices;
class PlaybackFlow;

// The player's "Ghi chú" tab: the notes of the video shown, in time order, and the field that adds one at
// the moment of the video. While the field is empty its time follows the playback position; the first
// letter typed pins it. Enter writes the note before it returns; a failed write keeps the text in the field
// with "Không lưu được ghi chú: …". A note's time seeks there through the player's seek policy. A deleted
// note comes back with the snack bar's "Hoàn tác".
//   notes: [{id, positionMs, timeText, text}]
class VideoNotesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The notes tab is made with its player screen")
    Q_PROPERTY(QVariantList notes READ notes NOTIFY notesChanged)
    Q_PROPERTY(int count READ count NOTIFY notesChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString draftTimeText READ draftTimeText NOTIFY draftTimeChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY draftTimeChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString editingId READ editingId NOTIFY editingChanged)

public:
    static inline const QString kSaveFailed = QStringLiteral("Không lưu được ghi chú: ");
    static inline const QString kDeleted = QStringLiteral("Đã xóa ghi chú");
    static inline const QString kUndo = QStringLiteral("Hoàn tác");

    VideoNotesController(PlaybackFlow* flow, std::shared_ptr<NotesStore> store, QString userId,
                         QString courseId, Notices* notices, QObject* parent = nullptr);

    QVariantList notes() const { return m_rows; }
    int count() const { return static_cast<int>(m_notes.size()); }
    const QList<VideoNote>& noteList() const { return m_notes; }
    QString videoId() const { return m_videoId; }
    QString draft() const { return m_draft; }
    // The student typed: the first letter pins the time, an emptied field lets it follow playback again.
    void setDraft(const QString& text);
    qint64 draftPositionMs() const;
    bool draftPinned() const { return m_pinnedMs.has_value(); }
    QString draftTimeText() const;
    QString placeholder() const;
    QString message() const { return m_message; }
    QString editingId() const { return m_editingId; }

    // Enter in the field: writes the note; true when it was written (the field empties).
    Q_INVOKABLE bool submit();
    // A note's time: asks the player for that moment (the seek policy decides).
    Q_INVOKABLE void seekTo(const QString& noteId);
    Q_INVOKABLE void startEdit(const QString& noteId);
    Q_INVOKABLE void cancelEdit();
    // Writes the edited text; an emptied note is deleted. True when done (editing ends).
    Q_INVOKABLE bool saveEdit(const QString& noteId, const QString& text);
    // Deletes the note and offers "Hoàn tác" in the snack bar.
    Q_INVOKABLE bool remove(const QString& noteId);

Q_SIGNALS:
    void notesChanged();
    void draftChanged();
    void draftTimeChanged();
    void messageChanged();
    void editingChanged();

private:
    void followVideo();
    void reload();
    void setMessage(const QString& message);
    void updateDraftTime();

    QPointer<PlaybackFlow> m_flow;
    std::shared_ptr<NotesStore> m_store;
    QString m_userId;
    QString m_courseId;
    QPointer<Notices> m_notices;
    QString m_videoId;
    QList<VideoNote> m_notes;
    QVariantList m_rows;
    QString m_draft;
    // The video and moment the draft was pinned to by its first letter.
    QString m_pinnedVideoId;
    std::optional<qint64> m_pinnedMs;
    QString m_shownDraftTime;
    QString m_message;
    QString m_editingId;
};

} // namespace hlv
