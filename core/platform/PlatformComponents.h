#pragma once

#include "core/platform/MediaControls.h"
#include "core/platform/PreferencesStore.h"
#include "core/platform/SecureStore.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

namespace hlv {

// The platform could not provide what was asked (a directory, a service).
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ApplicationSupportDirectory {
public:
    virtual ~ApplicationSupportDirectory() = default;
    // The per-user directory for the application's own files, created when missing (mode 0700).
    // Throws PlatformError when it cannot be obtained.
    virtual QString path() = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the URL to the system; false when nothing could open it.
    virtual bool openUrl(const QUrl& url) = 0;
};

struct InstalledVersion {
    QString version;     // e.g. "1.0.0"
    QString buildNumber; // e.g. "1"
};

class InstalledVersionReader {
public:
    virtual ~InstalledVersionReader() = default;
    virtual InstalledVersion read() = 0;
};

// resumed: a window is shown and has the focus. inactive: a window is shown, the focus is elsewhere (the
// student clicked another program); still the foreground. hidden: every window is minimised or hidden, the
// background. paused: the system suspended the application, also the background.
enum class AppLifecycleState { resumed, inactive, hidden, paused };

inline bool isBackground(AppLifecycleState state) {
    return state == AppLifecycleState::hidden || state == AppLifecycleState::paused;
}

// Reports when the application comes to the foreground or leaves it.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual AppLifecycleState state() const = 0;

Q_SIGNALS:
    void stateChanged(hlv::AppLifecycleState state);
};

class KeepScreenAwake {
public:
    virtual ~KeepScreenAwake() = default;
    // While enabled, the display does not blank or lock for inactivity.
    virtual void setEnabled(bool enabled) = 0;
};

// Ends the application on behalf of a service (an update that must be installed).
class ApplicationControl {
public:
    virtual ~ApplicationControl() = default;
    // Ends the process with the code; false when the platform refuses a direct exit.
    virtual bool exitProcess(int code) = 0;
    // Asks the window system to close the application's windows (which ends it).
    virtual void closeWindows() = 0;
    // Restarts the program (after an installed update); false when it could not be started again.
    virtual bool restart() = 0;
};

// The platform components the host supplies to the application library.
struct PlatformComponents {
    // Opens the preferences store with every stored value read into memory.
    std::function<std::shared_ptr<PreferencesStore>()> openPreferences;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<ApplicationSupportDirectory> applicationSupport;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<InstalledVersionReader> installedVersion;
    std::shared_ptr<AppLifecycle> lifecycle;
    std::shared_ptr<KeepScreenAwake> keepScreenAwake;
    std::shared_ptr<ApplicationControl> applicationControl;
    // The desktop's media controls for the open player; none where the platform has them not.
    std::shared_ptr<MediaControls> mediaControls;
};

} // namespace hlv
