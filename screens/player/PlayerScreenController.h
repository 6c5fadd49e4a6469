#pragma once

#include "core/platform/MediaControls.h"
#include "screens/player/CourseContentsPanelController.h"
#include "screens/player/PlaybackFlow.h"
#include "screens/player/PlayerControlsController.h"
#include "screens/player/VideoNotesController.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace hlv {

// Everything one player page holds besides its QML: the screen's sequencing, the controls, the table of
// contents, the keyboard, the window's full-screen state and the desktop's media controls. The page's state
// holders are its children and go with it.
//
// Keyboard: the page's keys go to whoever has the focus. The player's own keys act while the focus is on
// the page itself or its focus sink (the video) and no popup is open: Space play/pause, Left/Right ten
// seconds through the seek policy, Up/Down volume, M mute, F full screen, N opens the notes tab's field,
// P moves the video into the mini player (see MiniPlayer), Escape leaves full screen. A focused control
// keeps its own keys (Space presses a button, arrows move a slider or a list, letters go into a field).
// While the video plays in the mini player, the page's own keys rest.
class PlayerScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Player pages are made by their route")
    Q_PROPERTY(hlv::PlaybackFlow* flow READ flow CONSTANT)
    Q_PROPERTY(hlv::PlayerControlsController* controls READ controls CONSTANT)
    Q_PROPERTY(hlv::CourseContentsPanelController* contents READ contents CONSTANT)
    Q_PROPERTY(QString userName READ userName CONSTANT)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(hlv::VideoNotesController* notes READ notes CONSTANT)
    Q_PROPERTY(
        hlv::PlayerScreenController::PanelTab panelTab READ panelTab WRITE setPanelTab NOTIFY panelTabChanged)
    Q_PROPERTY(bool miniWindow READ miniWindow NOTIFY miniWindowChanged)

public:
    // The tabs of the side panel (and of the drawer): the course's contents, the video's notes.
    enum class PanelTab { Contents, Notes };
    Q_ENUM(PanelTab)

    // Takes the screen (already wired to its route) and the contents state as children.
    PlayerScreenController(PlaybackFlow* flow, PlayerControlsController* controls,
                           CourseContentsPanelController* contents, QString userName, QString courseName,
                           std::shared_ptr<MediaControls> media, QObject* parent = nullptr);
    ~PlayerScreenController() override;

    PlaybackFlow* flow() const { return m_flow; }
    PlayerControlsController* controls() const { return m_controls; }
    CourseContentsPanelController* contents() const { return m_contents; }
    QString userName() const { return m_userName; }
    bool fullScreen() const { return m_fullScreen; }
    // The notes tab's state, taken as a child (none in pages built without it).
    void setNotes(VideoNotesController* notes);
    VideoNotesController* notes() const { return m_notes; }
    PanelTab panelTab() const { return m_panelTab; }
    void setPanelTab(PanelTab tab);

    // Whether the video plays in the mini player's window (the page then shows a placeholder instead of it).
    bool miniWindow() const { return m_miniWindow; }
    void setMiniWindow(bool mini);
    // "Thu nhỏ" (and P): asks for the mini player when the video is open.
    Q_INVOKABLE void requestMiniWindow();
    // "Mở lại" on the placeholder: back from the mini player.
    Q_INVOKABLE void requestReopen() { Q_EMIT reopenRequested(); }
    // The page's item while it exists.
    QQuickItem* page() const { return m_page; }

    // The page's item and its focus sink, once shown: full screen is the page's window's.
    Q_INVOKABLE void attach(QQuickItem* page, QQuickItem* focusSink = nullptr);
    Q_INVOKABLE void setFullScreen(bool on);
    Q_INVOKABLE void toggleFullScreen() { setFullScreen(!m_fullScreen); }
    // The video surface, placed in `container` (which owns it).
    Q_INVOKABLE QQuickItem* buildVideoView(QQuickItem* container);
    // The surface built last, while it exists.
    QQuickItem* lastVideoView() const { return m_lastVideoView; }
    // The time pill: position " / " duration.
    Q_INVOKABLE QString timeText(qint64 positionMs, qint64 durationMs) const;
    // One key press that reached the page unused; true when the page used it. Tab shows the controls, so
    // that the focus chain can enter them.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

Q_SIGNALS:
    void fullScreenChanged();
    void panelTabChanged();
    // N: the page shows the notes tab (opening the drawer when the panel is not beside the video) and puts
    // the keyboard in its field.
    void notesFieldRequested();
    void miniWindowChanged();
    void miniWindowRequested();
    void reopenRequested();
    void videoViewBuilt(QQuickItem* surface);

private:
    bool playerKeysApply() const;
    void restoreWindow();
    void updateMedia();
    void onWindowVisibility(QWindow::Visibility visibility);

    PlaybackFlow* m_flow;
    PlayerControlsController* m_controls;
    CourseContentsPanelController* m_contents;
    VideoNotesController* m_notes = nullptr;
    PanelTab m_panelTab = PanelTab::Contents;
    QString m_userName;
    QString m_courseName;
    std::shared_ptr<MediaControls> m_media;
    QList<QMetaObject::Connection> m_mediaConnections;
    QString m_shownTitle;
    qint64 m_shownLength = -1;
    QPointer<QQuickItem> m_page;
    QMetaObject::Connection m_pageWindowConnection; // the page's windowChanged, followed once per page
    QPointer<QQuickItem> m_focusSink;
    QPointer<QQuickItem> m_lastVideoView;
    // Only the QWindow part is used (full screen), so the window is never cast while it is being destroyed.
    QPointer<QWindow> m_window;
    bool m_fullScreen = false;
    bool m_miniWindow = false;
    QRect m_savedGeometry;
    QWindow::Visibility m_savedVisibility = QWindow::Windowed;
};

} // namespace hlv
