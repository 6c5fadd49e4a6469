#include "host/LinuxPlatform.h"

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
#include <QStandardPaths>

namespace hlv::host {

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return AppLifecycleState::resumed;
}

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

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

GuiAppLifecycle::GuiAppLifecycle() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_state = fromQt(app->applicationState());
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const AppLifecycleState next = fromQt(state);
            if (next == m_state)
                return;
            m_state = next;
            Q_EMIT stateChanged(next);
        });
    }
}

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
    m_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}

PlatformComponents linuxPlatformComponents() {
    PlatformComponents c;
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
    return c;
}

} // namespace hlv::host
