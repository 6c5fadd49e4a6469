/*
 * Joins the playback flow, its controls, the course contents, the optional notes and the media
 * controls into one player page, and handles the page's window and keys. Signals link the parts:
 * using a control shows the controls, a chosen video goes to the flow, and changes in the flow
 * update the contents highlight and the media controls. attach() supplies the page and its window,
 * which the player keys and real full screen depend on. On destruction the window is restored and
 * the media controls are let go before the flow closes.
 */
#include "screens/player/PlayerScreenController.h"

#include "shell/WindowPopups.h"

#include <algorithm>

namespace hlv {

PlayerScreenController::PlayerScreenController(PlaybackFlow* flow, PlayerControlsController* controls,
                                               CourseContentsPanelController* contents, QString userName,
                                               QString courseName, std::shared_ptr<MediaControls> media,
                                               QObject* parent)
    : QObject(parent),
      m_flow(flow),
      m_controls(controls),
      m_contents(contents),
      m_userName(std::move(userName)),
      m_courseName(std::move(courseName)),
      m_media(std::move(media)) {
    // As children of this object the three controllers are deleted with it, after the destructor's
    // body has run. None of them may be null.
    m_flow->setParent(this);
    m_controls->setParent(this);
    m_contents->setParent(this);
    connect(m_controls, &PlayerControlsController::controlsUsed, m_flow, &PlaybackFlow::showControls);
    connect(m_contents, &CourseContentsPanelController::videoChosen, m_flow, &PlaybackFlow::selectVideo);
    auto followCurrent = [this] { m_contents->setCurrentVideoId(m_flow->currentVideoId()); };
    connect(m_flow, &PlaybackFlow::changed, this, followCurrent);
    // Run once by hand, since the flow may already have a current video before its first
    // changed().
    followCurrent();

    if (m_media) {
        connect(m_flow, &PlaybackFlow::changed, this, &PlayerScreenController::updateMedia);
        connect(m_flow, &PlaybackFlow::positionMsChanged, this, &PlayerScreenController::updateMedia);
        MediaControls* media = m_media.get();
        // The handles are kept because the media object is shared and may outlive this page; the
        // destructor breaks the connections through them.
        m_mediaConnections = {
            connect(media, &MediaControls::playRequested, this,
                    [this] {
                        // The flow offers only a toggle, so the state is checked first: a play
                        // request during playback would otherwise pause it.
                        if (!m_flow->playing())
                            m_flow->togglePlay();
                    }),
            connect(media, &MediaControls::pauseRequested, this,
                    [this] {
                        if (m_flow->playing())
                            m_flow->togglePlay();
                    }),
            // Stopping a lesson keeps its place: the video pauses, the page stays.
            connect(media, &MediaControls::stopRequested, this,
                    [this] {
                        if (m_flow->playing())
                            m_flow->togglePlay();
                    }),
            connect(media, &MediaControls::playPauseRequested, m_flow, &PlaybackFlow::togglePlay),
            connect(media, &MediaControls::seekByRequested, this,
                    [this](qint64 offsetMs) {
                        // A relative request becomes an absolute one: at 60000 ms an offset of
                        // -10000 seeks to 50000.
                        if (m_flow->canSeek())
                            m_flow->seekToMs(m_flow->positionMs() + offsetMs);
                    }),
            connect(media, &MediaControls::positionRequested, this,
                    [this](qint64 positionMs) {
                        if (m_flow->canSeek())
                            m_flow->seekToMs(positionMs);
                    }),
        };
    }
}

PlayerScreenController::~PlayerScreenController() {
    if (m_window) {
        // The page is going away: give the window back as it was, without telling the page's QML.
        if (m_fullScreen)
            restoreWindow();
    }
    // Disconnected before withdraw() and close(), so no late media request reaches a flow that is
    // closing.
    for (const QMetaObject::Connection& connection : std::as_const(m_mediaConnections))
        disconnect(connection);
    if (m_media)
        m_media->withdraw();
    // Stops the timers and the keep-awake switch before the screen goes with the children.
    m_flow->close();
}

// Takes ownership of the notes. They are optional: with none set, handleKey leaves the N key
// unhandled.
void PlayerScreenController::setNotes(VideoNotesController* notes) {
    m_notes = notes;
    if (m_notes)
        m_notes->setParent(this);
}

void PlayerScreenController::setPanelTab(PanelTab tab) {
    if (tab == m_panelTab)
        return;
    m_panelTab = tab;
    Q_EMIT panelTabChanged();
}

void PlayerScreenController::setMiniWindow(bool mini) {
    if (mini == m_miniWindow)
        return;
    m_miniWindow = mini;
    Q_EMIT miniWindowChanged();
}

// Only asks for the mini window; the state itself changes when setMiniWindow is called.
void PlayerScreenController::requestMiniWindow() {
    if (!m_miniWindow && m_flow->opened())
        Q_EMIT miniWindowRequested();
}

void PlayerScreenController::attach(QQuickItem* page, QQuickItem* focusSink) {
    // A null sink keeps the earlier one, which matters when the window handler below calls attach
    // with the page alone.
    if (focusSink)
        m_focusSink = focusSink;
    // Reconnects only for a new page or when nothing is connected yet. Qt::UniqueConnection does
    // not work with lambdas, so the stored handle is what prevents a second handler.
    if (page != m_page || !m_pageWindowConnection) {
        disconnect(m_pageWindowConnection);
        m_pageWindowConnection = page ? connect(page, &QQuickItem::windowChanged, this,
                                                [this](QQuickWindow* window) {
                                                    // Leaving the window (a pop) keeps the window to give
                                                    // back.
                                                    if (window)
                                                        attach(m_page);
                                                })
                                      : QMetaObject::Connection{};
    }
    m_page = page;
    m_window = page ? page->window() : nullptr;
    if (m_window) {
        // attach can run again for the same window; the unique connection keeps each visibility
        // change from being handled twice.
        connect(m_window, &QWindow::visibilityChanged, this, &PlayerScreenController::onWindowVisibility,
                Qt::UniqueConnection);
    }
}

QQuickItem* PlayerScreenController::buildVideoView(QQuickItem* container) {
    if (!container || m_flow->video().isDisposed())
        return nullptr;
    QQuickItem* surface = m_flow->video().buildView(Qt::black);
    // Both parents are needed: the QObject parent owns the surface and deletes it with the
    // container, and the parent item makes it show there.
    surface->setParent(container);
    surface->setParentItem(container);
    m_lastVideoView = surface;
    Q_EMIT videoViewBuilt(surface);
    return surface;
}

QString PlayerScreenController::timeText(qint64 positionMs, qint64 durationMs) const {
    using std::chrono::milliseconds;
    return formatPlayerTime(milliseconds(std::max<qint64>(0, positionMs))) + QStringLiteral(" / ") +
           formatPlayerTime(milliseconds(std::max<qint64>(0, durationMs)));
}

void PlayerScreenController::setFullScreen(bool on) {
    if (on == m_fullScreen)
        return;
    if (m_window) {
        if (on) {
            // Saved before the switch, since afterwards the window would report its full-screen
            // state and size.
            m_savedVisibility = m_window->visibility();
            m_savedGeometry = m_window->geometry();
            m_fullScreen = true; // before the window reports it, so the report is not taken for a leave
            m_window->showFullScreen();
        } else {
            restoreWindow();
        }
    } else {
        // Without a window only the flag changes, and QML is still told.
        m_fullScreen = on;
    }
    Q_EMIT fullScreenChanged();
}

void PlayerScreenController::restoreWindow() {
    // Cleared before the window changes, so onWindowVisibility does not take the change for one
    // made by the window system and emit fullScreenChanged a second time.
    m_fullScreen = false;
    // A window that is no longer full screen is left as it is.
    if (!m_window || m_window->visibility() != QWindow::FullScreen)
        return;
    if (m_savedVisibility == QWindow::Maximized) {
        m_window->showMaximized();
    } else {
        m_window->showNormal();
        // Only a window that was not maximized gets its old geometry back, and only after it has
        // left full screen.
        if (m_savedGeometry.isValid())
            m_window->setGeometry(m_savedGeometry);
    }
}

void PlayerScreenController::onWindowVisibility(QWindow::Visibility visibility) {
    // The window system took the window out of full screen (its own key or menu): follow it.
    if (m_fullScreen && visibility != QWindow::FullScreen && visibility != QWindow::Hidden &&
        visibility != QWindow::Minimized) {
        m_fullScreen = false;
        Q_EMIT fullScreenChanged();
    }
}

// The player keys need the focus on the page itself or on its focus sink. With a button or text
// field focused, Space and the letters remain that item's own.
bool PlayerScreenController::playerKeysApply() const {
    const QQuickWindow* window = m_page ? m_page->window() : nullptr;
    if (!window || !m_page->isVisible())
        return false;
    const QQuickItem* focused = window->activeFocusItem();
    if (focused != m_page && (!m_focusSink || focused != m_focusSink))
        return false;
    return !popups::anyOpen(window);
}

bool PlayerScreenController::handleKey(int key, int modifiers) {
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Shows the controls so that the focus has something visible to land on; false leaves the
        // key free to move the focus.
        m_flow->showControls();
        return false;
    }
    // Shift is not in this mask, so a shifted letter still works as a player key.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Escape leaves full screen wherever the focus is on the page (a popup takes its own Escape first).
    if (key == Qt::Key_Escape && m_fullScreen && m_page && !popups::anyOpen(m_page->window())) {
        setFullScreen(false);
        return true;
    }
    // While the video plays in the mini player, its keys are that window's.
    if (m_miniWindow || !playerKeysApply() || m_flow->promptVisible() || m_controls->warningVisible())
        return false;
    switch (key) {
    case Qt::Key_Space:
        if (!m_flow->opened())
            return false;
        m_flow->togglePlay();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!m_flow->opened())
            return false;
        // Where seeking is not possible the arrow is still used up and shows the controls instead.
        if (m_flow->canSeek())
            m_flow->seekBy(key == Qt::Key_Left ? -10 : 10);
        else
            m_flow->showControls();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Needs no opened stream, unlike Space, the side arrows and P. Five points a press, with
        // the range kept by commitVolume.
        m_controls->stepVolume(key == Qt::Key_Up ? 5 : -5);
        return true;
    case Qt::Key_M:
        m_controls->toggleMute();
        return true;
    case Qt::Key_F:
        toggleFullScreen();
        return true;
    case Qt::Key_P:
        if (!m_flow->opened())
            return false;
        requestMiniWindow();
        return true;
    case Qt::Key_N:
        if (!m_notes)
            return false;
        // The notes show beside the video, or in the drawer: not over a full-screen picture.
        if (m_fullScreen)
            setFullScreen(false);
        // The tab is switched before the field is asked for, so the request finds the notes
        // already chosen in the panel.
        setPanelTab(PanelTab::Notes);
        Q_EMIT notesFieldRequested();
        return true;
    default:
        return false;
    }
}

void PlayerScreenController::updateMedia() {
    if (!m_media)
        return;
    // While no stream is open, an entry already published stays but shows as paused and not
    // seekable; nothing new is published.
    if (!m_flow->opened() || m_flow->isClosed()) {
        if (m_media->isPublished())
            m_media->setPlayback(false, m_flow->positionMs(), false);
        return;
    }
    const MediaControlsInfo info{m_flow->title(), m_courseName, m_flow->durationMs()};
    // This runs on every position change, so the entry is published again only for a new title or
    // length. If the length goes from 0 to 600000 it is published once more, and later ticks reach
    // only setPlayback.
    if (!m_media->isPublished() || info.title != m_shownTitle || info.lengthMs != m_shownLength) {
        m_shownTitle = info.title;
        m_shownLength = info.lengthMs;
        m_media->publish(info);
    }
    m_media->setPlayback(m_flow->playing(), m_flow->positionMs(), m_flow->canSeek());
}

} // namespace hlv
