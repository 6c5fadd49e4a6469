#pragma once

#include "core/ServiceRegistry.h"
#include "core/platform/PlatformComponents.h"
#include "shell/Shell.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QQmlApplicationEngine;

namespace hlv {

struct StartupOptions {
    // Replaces the built-in environment map (development and test environments).
    std::optional<QVariantMap> environment;
    // Prepares the media engine; the libmpv one unless replaced (tests).
    std::function<void()> initializeMediaEngine;
    // The QML file shown as the root; the application shell unless replaced.
    QString rootQml = QStringLiteral("qrc:/HLVZizer/Shell/Main.qml");
    // The desktop's light/dark preference; the system's own unless replaced (tests).
    std::function<std::unique_ptr<DesktopColorScheme>()> desktopColorScheme;
    // The updater behind the desktop mandatory-update gate; none yet unless given (tests).
    std::function<std::unique_ptr<MandatoryUpdateSource>()> desktopUpdates;
    // libmpv options for the player screens' engines, over the defaults (tests: ao=null).
    QMap<QString, QString> mediaEngineOptions;
    // Run on the UI thread once the first page after the loading page (sign-in or home) is on screen: what
    // the host leaves until the start is over (the window icon).
    std::function<void()> afterStart;
};

// The running application: the registry and the platform components it was started with.
class Application {
public:
    Application(PlatformComponents platform, std::shared_ptr<ServiceRegistry> registry)
        : m_platform(std::move(platform)), m_registry(std::move(registry)) {}

    ServiceRegistry& registry() { return *m_registry; }
    const PlatformComponents& platform() const { return m_platform; }
    // The interface's root state holders; owned by the UI engine, gone with it.
    Shell* shell() const { return m_shell.data(); }
    void setShell(Shell* shell) { m_shell = shell; }
    const std::shared_ptr<ServiceRegistry>& registryPointer() const { return m_registry; }

    // The running instance, for QML singletons that hand C++-owned state holders to the screens.
    static Application* instance();

private:
    friend QCoro::Task<std::shared_ptr<Application>> startApplication(QQmlApplicationEngine&,
                                                                      PlatformComponents, StartupOptions);
    PlatformComponents m_platform;
    std::shared_ptr<ServiceRegistry> m_registry;
    QPointer<Shell> m_shell;
};

// The entry point: prepares the UI binding and the media engine, loads the configuration, fills the
// registry and shows the root. Any failure is logged and rethrown; the application then does not start.
QCoro::Task<std::shared_ptr<Application>>
startApplication(QQmlApplicationEngine& engine, PlatformComponents platform, StartupOptions options = {});

} // namespace hlv
