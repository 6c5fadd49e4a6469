#pragma once

#include "core/platform/PlatformComponents.h"

#include <QDBusPendingCallWatcher>

#include <functional>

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

// The desktop meaning of the application's states: in the foreground while one of its windows can be
// seen, focused (resumed) or not (inactive); in the background (hidden) once every window is minimised or
// hidden. X11 reports a window losing focus and a minimised window alike as inactive, so the windows' own
// visibility decides.
AppLifecycleState desktopLifecycleState(Qt::ApplicationState state, bool anyWindowShown);

// Follows QGuiApplication::applicationStateChanged and the visibility of the top-level windows.
class GuiAppLifecycle : public AppLifecycle {
    Q_OBJECT
public:
    GuiAppLifecycle();
    AppLifecycleState state() const override { return m_state; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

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

// Ends the Qt application through its event loop (so pending saves finish), closes its windows, or starts the
// same program again with the same arguments.
class QtApplicationControl : public ApplicationControl {
public:
    // beforeRestart runs before the new copy starts (it gives up the single-instance name, which the new copy
    // must own).
    explicit QtApplicationControl(std::function<void()> beforeRestart = {})
        : m_beforeRestart(std::move(beforeRestart)) {}
    bool exitProcess(int code) override;
    void closeWindows() override;
    bool restart() override;

private:
    std::function<void()> m_beforeRestart;
};

// Everything the host supplies to the application library. The preferences file lives in the
// application's configuration directory. beforeRestart: see QtApplicationControl.
PlatformComponents linuxPlatformComponents(std::function<void()> beforeRestart = {});

} // namespace hlv::host
