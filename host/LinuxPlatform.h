#pragma once

#include "core/platform/PlatformComponents.h"

#include <QDBusPendingCallWatcher>

namespace hlv::host {

// The per-user data directory of the application (XDG data home), created with mode 0700.
class StandardApplicationSupport : public ApplicationSupportDirectory {
public:
    QString path() override;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// The version and build number this program was built with.
class BuildVersionReader : public InstalledVersionReader {
public:
    InstalledVersion read() override;
};

// Follows QGuiApplication::applicationStateChanged.
class GuiAppLifecycle : public AppLifecycle {
    Q_OBJECT
public:
    GuiAppLifecycle();
    AppLifecycleState state() const override { return m_state; }

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

// Inhibits the screen saver through the freedesktop D-Bus interface while enabled. Without such a service
// it does nothing and says so once in the log.
class DBusKeepScreenAwake : public QObject, public KeepScreenAwake {
    Q_OBJECT
public:
    void setEnabled(bool enabled) override;

private:
    void inhibit();
    void release();

    bool m_wanted = false;
    bool m_pending = false;
    std::optional<uint> m_cookie;
    bool m_reportedUnavailable = false;
};

// Everything the host supplies to the application library. The preferences file lives in the
// application's configuration directory.
PlatformComponents linuxPlatformComponents();

} // namespace hlv::host
