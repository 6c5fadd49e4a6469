#pragma once

#include "screens/player/PlayerScreenController.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace hlv {

class Navigator;
class PreferencesStore;

// Where the mini player's window goes and how it resizes: 16:9 like the player's video box.
namespace miniwindow {
inline constexpr QSize kStartSize{400, 225};
inline constexpr int kMinWidth = 240;
inline constexpr int kMargin = 24;
inline const QString kGeometryKey = QStringLiteral("player.mini_window_geometry");

// The start size at the bottom right of the available area, kMargin in from its edges.
QRect defaultPlace(const QRect& available);
// A remembered place where it still fits: the size kept to 16:9 and inside the limits, the window moved
// inside the screen it is mostly on. A place on no screen (a screen gone since) gives the default place on
// the first screen.
QRect restoredPlace(const std::optional<QRect>& stored, const QList<QRect>& screens);
// The window resized from its bottom-right corner by a pointer's move: the width follows whichever move is
// larger, the height keeps 16:9; at least kMinWidth wide, at most the available area.
QRect resized(const QRect& start, QPointF delta, const QRect& available);
// The window grown or shrunk by `factor` about its top-left corner, with the same limits.
QRect scaled(const QRect& start, double factor, const QRect& available);
// The stored form ("x,y,width,height") and back; nothing for anything else.
QString encode(const QRect& place);
std::optional<QRect> decode(const QString& text);
} // namespace miniwindow

// The mini player: the playing video taken out of its page into a small frameless window that stays on top
// of other windows, while the main window goes on (its player page shows a placeholder, and the student may
// leave it). The same page controller keeps playing: while it is mini this object owns it, so that closing
// its route does not end it.
//
// - enter(): the page asks for it ("Thu nhỏ", the P key). Leaves full screen; the page's video surface goes
//   and the window's surface draws (one surface at a time).
// - reopen() ("Mở lại", Escape in the window): back to the full player. When its route is still open the
//   page takes the controller back; otherwise the player route is pushed again and adopts it
//   (takeForRoute()).
// - close(): ends the mini player; the video ends with its page (its route closes), or at once when the
//   route is gone.
// It also closes when the session ends, when the flow asks its route to close, when the main window goes,
// and when another video opens through the player route.
class MiniPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The mini player is made by the program")
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(hlv::PlayerScreenController* player READ player NOTIFY activeChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // `preferences` keeps the window's place (may be null: then it always starts at the default place).
    MiniPlayer(Navigator* navigator, std::shared_ptr<PreferencesStore> preferences,
               QObject* parent = nullptr);
    ~MiniPlayer() override;

    // The window's QML (a Window with a required `controller` property); none in tests without windows.
    void setWindowSource(const QUrl& source) { m_windowSource = source; }

    bool active() const { return m_player != nullptr && m_shown; }
    PlayerScreenController* player() const { return m_shown ? m_player.data() : nullptr; }
    // Shown while the pointer is over the window, a little after a key, with a message, and while paused.
    bool controlsVisible() const {
        return m_hovered || m_keyboardShown || !m_message.isEmpty() ||
               (active() && !m_player->flow()->playing());
    }
    QString message() const { return m_message; }
    QQuickWindow* window() const { return m_window; }

    // Takes the page's player into the mini window; false when there is nothing playing to take.
    bool enter(PlayerScreenController* player);
    Q_INVOKABLE void reopen();
    Q_INVOKABLE void close();
    // The player route adopts the player when it is pushed to reopen it; null when there is none to adopt.
    PlayerScreenController* takeForRoute();

    // The place the window opens at (the remembered one, fitted to the screens now present).
    QRect openingPlace() const;
    Q_INVOKABLE void rememberPlace(const QRect& place);
    Q_INVOKABLE QRect resizedPlace(const QRect& start, QPointF delta) const;

    Q_INVOKABLE void setHovered(bool hovered);
    // A key pressed in the mini window; true when it was used. Space play/pause, Left/Right ten seconds
    // through the seek policy, Up/Down volume, M mute, +/- size, Escape and P back to the full player.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

Q_SIGNALS:
    void activeChanged();
    void controlsVisibleChanged();
    void messageChanged();

private:
    void release();
    void showMessage(const QString& text);
    void showControlsForKeys();
    void createWindow();
    void dropWindow();
    // Runs `then` once `surface` can draw (it has the core's render context); at once when windows do not
    // share their drawing (a surface then waits for the other to let the render context go).
    void whenDrawing(QQuickItem* surface, std::function<void()> then);
    // The window leaves once the next surface the player builds can draw: the render context passes from
    // one to the other without a pause. Without a player (or without shared drawing) it leaves at once.
    void leaveAfterNextSurface(PlayerScreenController* player);
    QRect availableArea() const;
    void closeLater(const char* why);

    Navigator* m_navigator;
    std::shared_ptr<PreferencesStore> m_preferences;
    QUrl m_windowSource;
    QPointer<PlayerScreenController> m_player;
    bool m_shown = false; // in the window now (false while a reopened route adopts it)
    QList<QMetaObject::Connection> m_playerConnections;
    QPointer<QQuickWindow> m_window;
    // Whether the window draws with the main window's OpenGL context.
    bool m_sharedDrawing = false;
    QPointer<QWindow> m_mainWindow;
    QMetaObject::Connection m_mainWindowConnection;
    bool m_hovered = false;
    bool m_keyboardShown = false;
    QTimer m_keyboardTimer;
    QString m_message;
    QTimer m_messageTimer;
};

} // namespace hlv
