/*
 * Moves a playing video out of its page into a small window of its own and back again. enter()
 * takes over the player by making it a child of this object; reopen(), close() and takeForRoute()
 * hand it back or end it, and release() forgets the player without deleting it. A player held
 * while m_shown is false is waiting for a newly pushed route to adopt it. When both windows share
 * a drawing context, the old video surface stays until the new one can draw, with timers as a
 * limit. The miniwindow functions compute the window's place from plain rectangles.
 */
#include "screens/player/MiniPlayer.h"

#include "core/Log.h"
#include "core/platform/PreferencesStore.h"
#include "player/MpvVideoSurface.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickGraphicsDevice>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace hlv {

namespace miniwindow {

namespace {
int heightFor(int width) {
    return static_cast<int>(std::lround(width * 9.0 / 16.0));
}

// The widest 16:9 size between the minimum and what `available` holds.
QRect limited(QRect place, const QRect& available) {
    // On 1600x600 the height allows 600 * 16 / 9 = 1066, so that is the widest. The outer max
    // keeps the upper bound from falling below kMinWidth, which std::clamp does not permit; on a
    // tiny screen the minimum size wins even if it does not fit.
    const int widest = std::max(kMinWidth, std::min(available.width(), available.height() * 16 / 9));
    const int width = std::clamp(place.width(), kMinWidth, widest);
    place.setSize(QSize(width, heightFor(width)));
    return place;
}

// Moved inside `available` (as far as it fits).
QRect inside(QRect place, const QRect& available) {
    // QRect's right() and bottom() are one less than left + width and top + height, hence the + 1.
    // For a place wider than the area, max() makes both bounds the left edge, so the window starts
    // there.
    place.moveLeft(std::clamp(place.left(), available.left(),
                              std::max(available.left(), available.right() + 1 - place.width())));
    place.moveTop(std::clamp(place.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - place.height())));
    return place;
}
} // namespace

QRect defaultPlace(const QRect& available) {
    const QRect place = limited(QRect(QPoint(0, 0), kStartSize), available);
    return inside(place.translated(available.right() + 1 - kMargin - place.width(),
                                   available.bottom() + 1 - kMargin - place.height()),
                  available);
}

// Picks where the window opens: the stored place fitted to the screen it overlaps most, or the
// default place on the first screen if nothing usable is stored or it overlaps none, as when a
// monitor was unplugged.
QRect restoredPlace(const std::optional<QRect>& stored, const QList<QRect>& screens) {
    if (screens.isEmpty())
        return stored && stored->isValid() ? *stored : QRect(QPoint(0, 0), kStartSize);
    if (!stored || !stored->isValid())
        return defaultPlace(screens.first());
    // The screen holding most of the window.
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen & *stored;
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (!best)
        return defaultPlace(screens.first());
    return inside(limited(*stored, *best), *best);
}

QRect resized(const QRect& start, QPointF delta, const QRect& available) {
    // The drag is measured in width: (10, 18) gives max(10, 32) = 32 pixels wider. The larger part
    // wins, so (-40, -18) makes it only 32 narrower.
    const double grow = std::max(delta.x(), delta.y() * 16.0 / 9.0);
    QRect place = start;
    place.setWidth(static_cast<int>(std::lround(start.width() + grow)));
    place = limited(place, available);
    // The top-left corner stays; only a window that would leave the screen is held at its edge.
    const int roomRight = available.right() + 1 - place.left();
    const int roomDown = available.bottom() + 1 - place.top();
    // With 920 pixels to the right and 700 below, a width of 1100 is cut to min(920, 1244) = 920
    // and the height becomes 518, provided kMinWidth is not larger.
    if (place.width() > roomRight || place.height() > roomDown) {
        const int width = std::max(kMinWidth, std::min(roomRight, roomDown * 16 / 9));
        place.setSize(QSize(width, heightFor(width)));
    }
    return place;
}

// Unlike resized(), a window that would leave the screen but still fits it is moved back in
// instead of being made smaller.
QRect scaled(const QRect& start, double factor, const QRect& available) {
    QRect place = start;
    place.setWidth(static_cast<int>(std::lround(start.width() * factor)));
    return inside(limited(place, available), available);
}

QString encode(const QRect& place) {
    return QStringLiteral("%1,%2,%3,%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
}

// Reads what encode() writes, such as "10,20,480,270", and gives nothing for any other shape. x
// and y may be negative, as they are on a screen left of the primary one.
std::optional<QRect> decode(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect place(values[0], values[1], values[2], values[3]);
    if (place.width() <= 0 || place.height() <= 0)
        return std::nullopt;
    return place;
}

} // namespace miniwindow

MiniPlayer::MiniPlayer(Navigator* navigator, std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent), m_navigator(navigator), m_preferences(std::move(preferences)) {
    m_keyboardTimer.setSingleShot(true);
    m_keyboardTimer.setInterval(2500);
    connect(&m_keyboardTimer, &QTimer::timeout, this, [this] {
        m_keyboardShown = false;
        Q_EMIT controlsVisibleChanged();
    });
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(4000);
    connect(&m_messageTimer, &QTimer::timeout, this, [this] {
        m_message.clear();
        Q_EMIT messageChanged();
        Q_EMIT controlsVisibleChanged();
    });
}

MiniPlayer::~MiniPlayer() {
    // The window (and its video surface) first; the player, a child, goes after it.
    release();
    delete m_window.data();
}

// Refuses a null player, the one already held and one whose flow is not opened. On success this
// object owns the player, and a player held before has been closed.
bool MiniPlayer::enter(PlayerScreenController* player) {
    if (!player || player == m_player || !player->flow()->opened())
        return false;
    if (m_player)
        close();
    player->setFullScreen(false);
    m_mainWindow = player->page() ? player->page()->window() : nullptr;
    if (m_mainWindow) {
        // Closing the main window ends the program: the mini player goes with it.
        m_mainWindowConnection = connect(m_mainWindow, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                closeLater("the main window closed");
        });
    }
    // Qt deletes children with their parent: left under its page, the player would end when the
    // page goes.
    player->setParent(this);
    m_player = player;
    m_shown = true;
    PlaybackFlow* flow = player->flow();
    // Kept so that release() can cut them; otherwise a player handed back to its page could still
    // close whatever this object holds next.
    m_playerConnections = {
        connect(flow, &PlaybackFlow::sessionKicked, this,
                [this] { closeLater("the session was taken over"); }),
        connect(flow, &PlaybackFlow::signOutRequested, this, [this] { closeLater("a sign-out was asked"); }),
        connect(flow, &PlaybackFlow::closeRequested, this, [this] { closeLater("the player closed"); }),
        connect(flow, &PlaybackFlow::noticeShown, this, &MiniPlayer::showMessage),
        connect(flow, &PlaybackFlow::changed, this, &MiniPlayer::controlsVisibleChanged),
        connect(player, &PlayerScreenController::reopenRequested, this, &MiniPlayer::reopen),
    };
    log::line(QStringLiteral("MiniPlayer: video ") + flow->currentVideoId() +
              QStringLiteral(" in the mini window"));
    createWindow();
    // The page's surface goes once the window's can draw (the page follows this flag).
    const QPointer<PlayerScreenController> taken(player);
    // Without a window the flag is set at once. After a wait the player may be gone, replaced or
    // on its way back, which the check inside covers.
    whenDrawing(m_window ? player->lastVideoView() : nullptr, [this, taken] {
        if (taken && taken == m_player && m_shown)
            taken->setMiniWindow(true);
    });
    Q_EMIT activeChanged();
    Q_EMIT controlsVisibleChanged();
    return true;
}

void MiniPlayer::reopen() {
    if (!active())
        return;
    PlayerScreenController* player = m_player;
    const int route = m_navigator ? m_navigator->routeOf(player) : 0;
    if (route != 0 && player->page()) {
        while (m_navigator->topRouteId() != route && m_navigator->canPop())
            m_navigator->pop();
        QQuickItem* page = player->page();
        // Has to come before release(): it takes the window out of m_window, so that dropWindow()
        // finds none to hide. The old picture can then stay until setMiniWindow(false) has led the
        // page to build its surface.
        leaveAfterNextSurface(player);
        release();
        player->setParent(page);
        player->setMiniWindow(false);
        if (m_mainWindow) {
            if (m_mainWindow->visibility() == QWindow::Minimized)
                m_mainWindow->showNormal();
            m_mainWindow->raise();
            m_mainWindow->requestActivate();
        }
        log::line(QStringLiteral("MiniPlayer: back to the player page"));
        return;
    }
    // The route is gone: the player waits for the route pushed again to adopt it.
    leaveAfterNextSurface(player);
    m_shown = false;
    Q_EMIT activeChanged();
    PlaybackFlow* flow = player->flow();
    PlayerRouteArgs args;
    args.userId = flow->userId();
    args.courseId = flow->courseId();
    args.videoId = flow->currentVideoId();
    args.videoTitle = flow->title();
    args.fromMiniPlayer = true;
    log::line(QStringLiteral("MiniPlayer: back to a new player page"));
    // The new page has to call takeForRoute() before push() returns, since the check below ends a
    // player that is still here.
    if (m_navigator)
        m_navigator->push(routes::player, QVariant::fromValue(args));
    if (m_player == player && !m_shown) {
        // Nothing adopted it (no player route): it ends here.
        release();
        player->deleteLater();
    }
}

void MiniPlayer::close() {
    if (!m_player)
        return;
    PlayerScreenController* player = m_player;
    const int route = m_navigator ? m_navigator->routeOf(player) : 0;
    release();
    log::line(QStringLiteral("MiniPlayer: closed"));
    if (route != 0 && player->page()) {
        // It ends with its page; the page keeps its placeholder until it is gone.
        player->setParent(player->page());
        // The player's page is closed if it is on top. With other pages over it, it stays where it
        // is, gets its video back and is paused. A nonzero route also means m_navigator is not
        // null.
        if (m_navigator->topRouteId() == route) {
            m_navigator->complete(route);
        } else {
            player->setMiniWindow(false);
            if (player->flow()->playing())
                player->flow()->togglePlay();
        }
        return;
    }
    player->deleteLater();
}

// Hands the player out only in the waiting state reopen() sets up before it pushes a route. The
// player remains a child of this object until the caller gives it another parent.
PlayerScreenController* MiniPlayer::takeForRoute() {
    if (!m_player || m_shown)
        return nullptr;
    PlayerScreenController* player = m_player;
    release();
    player->setMiniWindow(false);
    return player;
}

void MiniPlayer::release() {
    for (const QMetaObject::Connection& connection : std::as_const(m_playerConnections))
        disconnect(connection);
    m_playerConnections.clear();
    disconnect(m_mainWindowConnection);
    dropWindow();
    const bool wasActive = active();
    m_player = nullptr;
    m_shown = false;
    m_hovered = false;
    m_keyboardShown = false;
    m_message.clear();
    if (wasActive) {
        Q_EMIT activeChanged();
        Q_EMIT controlsVisibleChanged();
        Q_EMIT messageChanged();
    }
}

// Several requests may queue up before the event loop runs. The first close() clears m_player, so
// the others find nothing to close.
void MiniPlayer::closeLater(const char* why) {
    log::line(QStringLiteral("MiniPlayer: closing: ") + QLatin1String(why));
    // Often asked from inside the player's own signal: the player must not go before it returns.
    QMetaObject::invokeMethod(this, &MiniPlayer::close, Qt::QueuedConnection);
}

// May leave m_window null, when no QML source is set, the player has no page or the component
// fails. The rest of the class then works without a window.
void MiniPlayer::createWindow() {
    if (m_windowSource.isEmpty() || !m_player || !m_player->page())
        return;
    QQmlEngine* engine = qmlEngine(m_player->page());
    if (!engine)
        return;
    QQmlComponent component(engine, m_windowSource);
    if (!component.isReady()) {
        log::line(QStringLiteral("MiniPlayer: no window: ") + component.errorString());
        return;
    }
    const QRect place = openingPlace();
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(this)},
         {QStringLiteral("x"), place.x()},
         {QStringLiteral("y"), place.y()},
         {QStringLiteral("width"), place.width()},
         {QStringLiteral("height"), place.height()}});
    m_window = qobject_cast<QQuickWindow*>(made);
    if (!m_window) {
        log::line(QStringLiteral("MiniPlayer: no window: ") + component.errorString());
        delete made;
        return;
    }
    // Where every window renders on the UI thread, this one draws with the main window's OpenGL context: the
    // video's render context then serves both, and moves from one to the other without a pause.
    m_sharedDrawing = false;
    // If any of these conditions fails, the window keeps its own graphics device and
    // m_sharedDrawing stays false, which also turns off the waiting in whenDrawing() and
    // leaveAfterNextSurface().
    if (auto* main = qobject_cast<QQuickWindow*>(m_mainWindow.data());
        main && qgetenv("QSG_RENDER_LOOP") == "basic" &&
        main->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL) {
        if (auto* context = static_cast<QOpenGLContext*>(
                main->rendererInterface()->getResource(main, QSGRendererInterface::OpenGLContextResource))) {
            // Has to be set before show(): Qt Quick accepts a graphics device only until the
            // window's scene graph is initialised.
            m_window->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(context));
            m_sharedDrawing = true;
        }
    }
    // Keeps the QML engine from garbage-collecting the window, which this class deletes itself.
    QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

// Runs `then` once: immediately if sharing is off, the item is not such a surface or it can
// already draw, and otherwise at renderContextReady or after 2 seconds, whichever comes first.
void MiniPlayer::whenDrawing(QQuickItem* surface, std::function<void()> then) {
    auto* video = qobject_cast<MpvVideoSurface*>(surface);
    if (!m_sharedDrawing || !video || video->hasRenderContext())
        return then();
    auto done = std::make_shared<bool>(false);
    auto once = [done, then] {
        if (!*done) {
            *done = true;
            then();
        }
    };
    connect(video, &MpvVideoSurface::renderContextReady, this, once, Qt::SingleShotConnection);
    // A surface that never draws (its window hidden at once) must not hold the other back for long.
    QTimer::singleShot(2000, this, once);
}

// Saves the window's place and removes the window, at once for a null player or without shared
// drawing, otherwise when the player's next view can draw. m_window is cleared right away, so a
// second call does nothing.
void MiniPlayer::leaveAfterNextSurface(PlayerScreenController* player) {
    if (!m_window)
        return;
    QPointer<QQuickWindow> leaving(m_window);
    m_window = nullptr;
    rememberPlace(leaving->geometry());
    auto drop = [leaving] {
        if (leaving) {
            leaving->hide();
            // Possibly inside one of its own handlers (its close button): it goes once they return.
            leaving->deleteLater();
        }
    };
    if (!m_sharedDrawing || !player)
        return drop();
    // Held in a shared pointer because the lambda needs its own connection, which exists only
    // after connect() returns. Disconnecting at the first view keeps later ones from starting
    // another wait.
    auto built = std::make_shared<QMetaObject::Connection>();
    *built = connect(player, &PlayerScreenController::videoViewBuilt, this,
                     [this, built, drop](QQuickItem* surface) {
                         disconnect(*built);
                         whenDrawing(surface, drop);
                     });
    // No surface built (the page never came): the window goes anyway.
    QTimer::singleShot(3000, this, [built, drop] {
        // Runs even if a view came: for one built after 2.5 seconds that never draws,
        // whenDrawing() would wait until 4.5, but the window goes at 3. A second drop() finds the
        // window gone or already hidden.
        disconnect(*built);
        drop();
    });
}

void MiniPlayer::dropWindow() {
    leaveAfterNextSurface(nullptr);
}

QRect MiniPlayer::openingPlace() const {
    std::optional<QRect> stored;
    if (m_preferences) {
        try {
            if (const auto text = m_preferences->getString(miniwindow::kGeometryKey))
                stored = miniwindow::decode(*text);
        } catch (const std::exception&) {
            // A value of another type: the default place.
        }
    }
    // The primary screen goes first, because restoredPlace() uses the first one for its default.
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.append(screen->availableGeometry());
    return miniwindow::restoredPlace(stored, screens);
}

void MiniPlayer::rememberPlace(const QRect& place) {
    if (!m_preferences || !place.isValid())
        return;
    if (!m_preferences->set(miniwindow::kGeometryKey, miniwindow::encode(place)))
        log::line(QStringLiteral("MiniPlayer: the window's place was not saved"));
}

QRect MiniPlayer::availableArea() const {
    QScreen* screen = m_window ? m_window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

QRect MiniPlayer::resizedPlace(const QRect& start, QPointF delta) const {
    return miniwindow::resized(start, delta, availableArea());
}

void MiniPlayer::setHovered(bool hovered) {
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    Q_EMIT controlsVisibleChanged();
}

void MiniPlayer::showControlsForKeys() {
    m_keyboardTimer.start();
    if (!m_keyboardShown) {
        m_keyboardShown = true;
        Q_EMIT controlsVisibleChanged();
    }
}

void MiniPlayer::showMessage(const QString& text) {
    if (text.isEmpty())
        return;
    m_message = text;
    m_messageTimer.start();
    Q_EMIT messageChanged();
    Q_EMIT controlsVisibleChanged();
}

// Returns true when the key was used here. Keys with Ctrl, Alt or Meta are left to others, while
// Shift passes because plus needs it on many keyboards.
bool MiniPlayer::handleKey(int key, int modifiers) {
    if (!active() || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    PlaybackFlow* flow = m_player->flow();
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // The controls show, so that the focus chain can enter them.
        showControlsForKeys();
        return false;
    case Qt::Key_Escape:
    case Qt::Key_P:
        reopen();
        return true;
    case Qt::Key_Space:
        showControlsForKeys();
        if (flow->opened())
            flow->togglePlay();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        showControlsForKeys();
        // Asked even when no seek is left: the policy's refusal then says why, in the window.
        if (flow->opened())
            flow->seekBy(key == Qt::Key_Left ? -10 : 10);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        showControlsForKeys();
        m_player->controls()->stepVolume(key == Qt::Key_Up ? 5 : -5);
        return true;
    case Qt::Key_M:
        showControlsForKeys();
        m_player->controls()->toggleMute();
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
        if (m_window) {
            // The two factors undo each other: 400 becomes 500 and then 400 again, as long as no
            // limit is met.
            const QRect place = miniwindow::scaled(m_window->geometry(),
                                                   key == Qt::Key_Minus ? 1 / 1.25 : 1.25, availableArea());
            m_window->setGeometry(place);
            rememberPlace(place);
        }
        return true;
    default:
        return false;
    }
}

} // namespace hlv
