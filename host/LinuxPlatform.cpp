/*
 * Supplies the desktop side of the application's platform interfaces, and
 * linuxPlatformComponents() hands the objects over as one set. The lifecycle object merges
 * application states and window events into one state and signals only when it changes. The
 * screen-awake object keeps a wish, a pending flag and a cookie, so a request still in flight is
 * settled when its answer comes. The Qt application object must exist first, because the lifecycle
 * object hooks into it on construction.
 */
#include "host/LinuxPlatform.h"
#include "host/MprisMediaControls.h"

#include "core/Log.h"
#include "host/JsonPreferencesStore.h"
#include "host/KeychainSecureStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>

namespace hlv::host {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

// Runs in full on each call, so a directory that already exists is also set to owner-only access.
// An empty location or a failed mkpath ends in a PlatformError, so callers never get an empty
// path.
QString StandardApplicationSupport::path() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw PlatformError(QStringLiteral("the system names no application data location"));
    if (!QDir().mkpath(dir))
        throw PlatformError(QStringLiteral("cannot create %1").arg(dir));
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

InstalledVersion BuildVersionReader::read() {
    return {QStringLiteral(HLV_VERSION), QStringLiteral(HLV_BUILD_NUMBER)};
}

// The order of the tests decides: suspension wins over everything, then the lack of a shown window
// wins over focus. An inactive application with a visible window gives inactive; with all its
// windows minimised it gives hidden.
AppLifecycleState desktopLifecycleState(Qt::ApplicationState state, bool anyWindowShown) {
    if (state == Qt::ApplicationSuspended)
        return AppLifecycleState::paused;
    if (state == Qt::ApplicationHidden || !anyWindowShown)
        return AppLifecycleState::hidden;
    return state == Qt::ApplicationActive ? AppLifecycleState::resumed : AppLifecycleState::inactive;
}

namespace {
// With no windows at all any_of gives false, which desktopLifecycleState() turns into hidden.
bool anyWindowShown() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow* window) {
        const QWindow::Visibility visibility = window->visibility();
        return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    });
}
} // namespace

// Without a QGuiApplication the cast gives null: nothing is connected and the state stays resumed.
GuiAppLifecycle::GuiAppLifecycle() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Before any window is shown the application counts as being in the foreground: it is starting.
        m_state = app->applicationState() == Qt::ApplicationActive ? AppLifecycleState::resumed
                                                                   : AppLifecycleState::inactive;
        connect(app, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
        app->installEventFilter(this);
    }
}

bool GuiAppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        // Queued because the filter runs before the window handles the event; update() then reads
        // the visibility that the event has led to.
        if (watched->isWindowType())
            QMetaObject::invokeMethod(this, &GuiAppLifecycle::update, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void GuiAppLifecycle::update() {
    const AppLifecycleState next =
        desktopLifecycleState(QGuiApplication::applicationState(), anyWindowShown());
    if (next == m_state)
        return;
    // Stored before the signal, so a slot that calls state() sees the new value.
    m_state = next;
    Q_EMIT stateChanged(next);
}

// Records the wish first and acts only if no Inhibit call is in flight. When enabled and disabled
// again before the answer, the second call just clears m_wanted; the answer's handler sees that
// and releases the new cookie. At most one cookie is held this way.
void DBusKeepScreenAwake::setEnabled(bool enabled) {
    m_wanted = enabled;
    if (m_pending)
        return; // the answer in flight decides what follows
    if (enabled && !m_cookie)
        inhibit();
    else if (!enabled && m_cookie)
        release();
}

void DBusKeepScreenAwake::inhibit() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!m_reportedUnavailable)
            log::line(
                QStringLiteral("KeepScreenAwake: no session bus; the screen may blank during playback"));
        m_reportedUnavailable = true;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, QStringLiteral("Inhibit"));
    call << QStringLiteral("HLV Zizer") << QStringLiteral("Playing a lesson video");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_pending = false;
        QDBusPendingReply<uint> reply = *w;
        // A failed call leaves m_cookie empty, so the next setEnabled(true) tries again, though
        // the log line is not repeated.
        if (reply.isError()) {
            if (!m_reportedUnavailable)
                log::line(QStringLiteral("KeepScreenAwake: screen saver inhibit unavailable: ") +
                          reply.error().message());
            m_reportedUnavailable = true;
            return;
        }
        m_cookie = reply.value();
        if (!m_wanted)
            release();
    });
}

void DBusKeepScreenAwake::release() {
    if (!m_cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    // Forgotten at once, without waiting for an answer, so a following setEnabled(true) asks for a
    // new cookie.
    m_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}

bool QtApplicationControl::exitProcess(int code) {
    if (!QCoreApplication::instance())
        return false;
    // exit() only tells the event loop to end, so true is returned before the program has stopped.
    QCoreApplication::exit(code);
    return true;
}

void QtApplicationControl::closeWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->close();
}

// Starts the copy but does not end this process; that is left to the caller.
bool QtApplicationControl::restart() {
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty())
        return false;
    // The first argument is the program name, which applicationFilePath() supplies instead: "app
    // --x" passes on just "--x".
    arguments.removeFirst();
    if (m_beforeRestart)
        m_beforeRestart();
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

PlatformComponents linuxPlatformComponents(std::function<void()> beforeRestart) {
    PlatformComponents c;
    // Preferences are opened when this function is called, while the components below are built at
    // once.
    c.openPreferences = []() -> std::shared_ptr<PreferencesStore> {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        return JsonPreferencesStore::open(dir + QStringLiteral("/preferences.json"));
    };
    c.secureStore = std::make_shared<KeychainSecureStore>();
    c.applicationSupport = std::make_shared<StandardApplicationSupport>();
    c.urlOpener = std::make_shared<DesktopUrlOpener>();
    c.installedVersion = std::make_shared<BuildVersionReader>();
    c.lifecycle = std::make_shared<GuiAppLifecycle>();
    c.keepScreenAwake = std::make_shared<DBusKeepScreenAwake>();
    c.mediaControls = std::make_shared<MprisMediaControls>();
    c.applicationControl = std::make_shared<QtApplicationControl>(std::move(beforeRestart));
    return c;
}

} // namespace hlv::host
