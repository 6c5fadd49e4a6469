#include "app/Startup.h"

#include "app/Registration.h"
#include "auth/PasswordReset.h"
#include "core/AppConfig.h"
#include "core/Log.h"
#include "core/MediaEngine.h"
#include "screens/PasswordResetController.h"
#include "screens/SignInForm.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

#include <stdexcept>

namespace hlv {

Shell* buildShell(QQmlApplicationEngine& engine, Application& application, StartupOptions& options);

namespace {
std::weak_ptr<Application> g_instance;

void checkPlatform(const PlatformComponents& platform) {
    if (!platform.openPreferences || !platform.secureStore || !platform.applicationSupport ||
        !platform.urlOpener || !platform.installedVersion || !platform.lifecycle || !platform.keepScreenAwake)
        throw std::logic_error("the host did not register every platform component");
}

QCoro::Task<std::shared_ptr<Application>> runStartup(QQmlApplicationEngine& engine,
                                                     PlatformComponents platform, StartupOptions options) {
    // 1. UI binding: the platform components the host registered.
    checkPlatform(platform);

    // 2. Media engine, once per process.
    if (options.initializeMediaEngine)
        options.initializeMediaEngine();
    else
        initializeMediaEngine();

    // 3. Configuration.
    AppConfig::load(options.environment ? *options.environment : builtInEnvironment());

    // 4. Services.
    std::shared_ptr<ServiceRegistry> registry = co_await registerServices(platform);
    auto application = std::make_shared<Application>(std::move(platform), std::move(registry));
    g_instance = application;

    // 5. The shell, then its root view.
    application->setShell(buildShell(engine, *application, options));
    // The module's qmldir lives at qrc:/HLVZizer/; without this path its QML types are seen only from
    // their own folder.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Every screen is drawn for the Material style.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    bool loaded = false;
    const QUrl rootUrl(options.rootQml);
    auto connection = QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine,
                                       [&loaded, rootUrl](QObject* object, const QUrl& url) {
                                           if (url == rootUrl)
                                               loaded = object != nullptr;
                                       });
    engine.load(rootUrl);
    QObject::disconnect(connection);
    if (!loaded)
        throw std::runtime_error("the root view could not be created from " +
                                 rootUrl.toString().toStdString());
    co_return application;
}
} // namespace

Shell* buildShell(QQmlApplicationEngine& engine, Application& application, StartupOptions& options) {
    ServiceRegistry& registry = application.registry();
    ShellDependencies d;
    d.auth = registry.get<AuthController>();
    d.themeStore = registry.get<ThemePreferenceStore>();
    if (options.desktopColorScheme)
        d.desktop = options.desktopColorScheme();
    if (options.desktopUpdates)
        d.desktopUpdates = options.desktopUpdates();
    std::shared_ptr<InstalledVersionReader> versionReader = application.platform().installedVersion;
    d.versionText = [versionReader] {
        try {
            const InstalledVersion v = versionReader->read();
            if (v.version.isEmpty())
                return QString();
            return v.buildNumber.isEmpty() ? v.version : v.version + QLatin1Char('+') + v.buildNumber;
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("AppVersionService: the installed version could not be read: "),
                         error);
            return QString();
        }
    };
    std::shared_ptr<ServiceRegistry> shared = application.registryPointer();
    d.signInState = [shared](Shell& shell) -> QObject* {
        return new SignInForm(shell.auth(), shared->get<AccountService>(), shell.navigator(),
                              shell.notices());
    };
    auto* shell = new Shell(std::move(d), &engine);

    // The route table. Routes whose screens do not exist yet show the not-found page.
    shell->navigator()->addRoute(
        QStringLiteral("/forget-password"), [shared](const QVariant&, RouteCloser close) {
            auto* controller = new PasswordResetController(shared->get<PasswordRecoveryFacade>());
            QObject::connect(controller, &PasswordResetController::finished, controller,
                             [close](const QString& email) { close(email); });
            return RoutePage{
                QUrl(QStringLiteral("qrc:/HLVZizer/screens/PasswordRecoveryScreen.qml")),
                QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller)}},
                {controller}};
        });
    return shell;
}

Application* Application::instance() {
    return g_instance.lock().get();
}

QCoro::Task<std::shared_ptr<Application>>
startApplication(QQmlApplicationEngine& engine, PlatformComponents platform, StartupOptions options) {
    try {
        co_return co_await runStartup(engine, std::move(platform), std::move(options));
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("Startup failed: "), error);
        throw;
    }
}

} // namespace hlv
