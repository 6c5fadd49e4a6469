#include "app/Startup.h"

#include "app/ImageNetwork.h"
#include "app/Pages.h"
#include "app/Registration.h"
#include "app/Routes.h"
#include "app/UpdateSources.h"
#include "auth/CredentialsStore.h"
#include "auth/PasswordReset.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "core/Log.h"
#include "core/MediaEngine.h"
#include "core/StartupTimeline.h"
#include "net/HttpTransport.h"
#include "net/TlsTrust.h"
#include "player/AdaptiveVideoController.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"
#include "player/VideoNotes.h"
#include "screens/courses/CourseListScreenController.h"
#include "screens/entry/SignInController.h"
#include "support/SupportContacts.h"
#include "update/AppVersionService.h"
#include "update/DesktopUpdaterService.h"
#include "update/HostCheck.h"
#include "update/MobileUpdaterService.h"
#include "update/UpdateWindowController.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace hlv {

Shell* buildShell(QQmlApplicationEngine& engine, Application& application, StartupOptions& options);

namespace {
std::weak_ptr<Application> g_instance;

void checkPlatform(const PlatformComponents& platform) {
    if (!platform.openPreferences || !platform.secureStore || !platform.applicationSupport ||
        !platform.urlOpener || !platform.installedVersion || !platform.lifecycle ||
        !platform.keepScreenAwake || !platform.applicationControl)
        throw std::logic_error("the host did not register every platform component");
}

// Network images of the screens go through the disk cache; the factory lives as long as the engine.
class ImageNetworkHolder : public QObject {
public:
    ImageNetworkHolder(QQmlApplicationEngine& engine, std::unique_ptr<ImageNetworkFactory> factory)
        : QObject(&engine), m_factory(std::move(factory)) {
        engine.setNetworkAccessManagerFactory(m_factory.get());
    }

private:
    std::unique_ptr<ImageNetworkFactory> m_factory;
};

void installImageNetwork(QQmlApplicationEngine& engine) {
    const QString siteHost = QUrl(AppConfig::current().endpoint.webBaseUrl).host();
    new ImageNetworkHolder(engine,
                           std::make_unique<ImageNetworkFactory>(ImageNetworkFactory::defaultDirectory(),
                                                                 siteHost, browserUserAgent()));
}

// The home screen's checks after its first frame: the desktop updater's background check (after its one
// initialisation) and the mobile check, both with the reason "dashboard". Failures end here.
QCoro::Task<void> dashboardDesktopCheck(std::shared_ptr<DesktopUpdaterService> updater) {
    try {
        co_await updater->initialize();
        co_await updater->check(true, QStringLiteral("dashboard"));
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("DesktopUpdaterService: dashboard check failed (fail-open): "), error);
    }
}

QCoro::Task<void> dashboardMobileCheck(std::shared_ptr<MobileUpdaterService> updater) {
    try {
        co_await updater->check(QStringLiteral("dashboard"));
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("MobileUpdaterService: "), error);
    }
}

QQuickWindow* rootWindow(QQmlApplicationEngine& engine) {
    for (QObject* root : engine.rootObjects())
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            return window;
    return nullptr;
}

// Runs `run` once on the UI thread, after the window's next frame is on screen, or after `waitMs` when no
// frame comes (a window started minimised draws none), or at once (queued) without a window.
void afterNextFrame(QQuickWindow* window, QObject* context, int waitMs, std::function<void()> run) {
    if (!window) {
        QMetaObject::invokeMethod(context, std::move(run), Qt::QueuedConnection);
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(run));
    auto fire = [once] {
        if (!*once)
            return;
        const std::function<void()> task = std::move(*once);
        *once = nullptr;
        task();
    };
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, context,
        [connection, fire] {
            QObject::disconnect(*connection);
            fire();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(waitMs, context, fire);
}

constexpr int kFrameWaitMs = 3000;

// The restore's first step, the keyring read, is asked for as soon as the first frame is drawn, while that
// frame goes to the screen: the keyring answers on a thread of its own, and the restore started after the
// frame takes the answer (CredentialsStore::prefetch). Nothing is asked of the service by it.
void readCredentialsAhead(QQuickWindow* window, std::shared_ptr<CredentialsStore> credentials) {
    if (!window || !credentials)
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::afterRendering, window,
        [connection, credentials, window] {
            QObject::disconnect(*connection);
            auto start = [credentials] {
                timeline::mark(QStringLiteral("startup: keyring read ahead of the restore"));
                credentials->prefetch();
            };
            // The render thread, where the window has one, only passes it on to the UI thread.
            if (QThread::currentThread() == window->thread())
                start();
            else
                QMetaObject::invokeMethod(window, start, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

// What the first frame (the loading page) does not need waits for it. Once that frame is on screen: a
// development environment's certificate authority is put in effect, the desktop updater's one initialisation
// (with its start-up check) and the mobile check start (both fail open; their outcome is not awaited), and
// the session gate sends its restore request (the keyring read first, so the service is asked nothing before
// the update checks). Once the gate's first page after the loading page (sign-in or home) is on screen, the
// host's own part runs (the window icon).
void startAfterFirstFrame(QQmlApplicationEngine& engine, const std::shared_ptr<Application>& application,
                          std::function<void()> hostPart) {
    QQuickWindow* window = rootWindow(engine);
    readCredentialsAhead(window, application->registry().get<CredentialsStore>());
    const std::weak_ptr<Application> weak = application;
    const QPointer<QQuickWindow> guardedWindow(window);
    afterNextFrame(window, &engine, kFrameWaitMs, [weak, guardedWindow, hostPart = std::move(hostPart)] {
        const std::shared_ptr<Application> app = weak.lock();
        if (!app)
            return;
        timeline::mark(QStringLiteral("startup: after the first frame"));
        applyPreparedCertificateAuthorities();
        auto desktop = app->registry().get<DesktopUpdaterService>()->initialize();
        auto mobile = app->registry().get<MobileUpdaterService>()->check(QStringLiteral("app_start"));
        Q_UNUSED(desktop)
        Q_UNUSED(mobile)
        timeline::mark(QStringLiteral("startup: update checks started"));
        Shell* shell = app->shell();
        if (!shell) {
            if (hostPart)
                hostPart();
            return;
        }
        SessionGate* gate = shell->gate();
        if (!hostPart) {
            gate->start();
            return;
        }
        auto connection = std::make_shared<QMetaObject::Connection>();
        auto pageShown = [gate, guardedWindow, connection, hostPart] {
            if (gate->page() == SessionGate::Page::Loading)
                return;
            QObject::disconnect(*connection);
            afterNextFrame(guardedWindow.data(), gate, kFrameWaitMs, [hostPart] {
                hostPart();
                timeline::mark(QStringLiteral("startup: the host's part done (window icon)"));
            });
        };
        *connection = QObject::connect(gate, &SessionGate::pageChanged, gate, pageShown);
        gate->start();
        pageShown(); // a gate already past the loading page (a restore answered at once)
    });
}

QCoro::Task<std::shared_ptr<Application>> runStartup(QQmlApplicationEngine& engine,
                                                     PlatformComponents platform, StartupOptions options) {
    // 1. UI binding: the platform components the host registered.
    checkPlatform(platform);

    // 2. Media engine, once per process, for the build's libmpv backend.
    if constexpr (kVideoBackend == AdaptiveVideoBackendKind::mediaKit) {
        if (options.initializeMediaEngine)
            options.initializeMediaEngine();
        else
            initializeMediaEngine();
    }

    timeline::mark(QStringLiteral("startup: media engine ready"));

    // 3. Configuration. A development environment may name a CA to trust for this run (the simulator's);
    // the built-in one names none, so production trusts the system's authorities only.
    AppConfig::load(options.environment ? *options.environment : builtInEnvironment());
    timeline::mark(QStringLiteral("startup: configuration loaded"));
    // Read on a worker thread while the window is made; in effect after the first frame, before any request.
    if (const QString ca = AppConfig::current().tls.extraCaFile; !ca.isEmpty())
        prepareExtraCertificateAuthorities(ca);

    // 4. Services.
    std::shared_ptr<ServiceRegistry> registry = co_await registerServices(platform);
    timeline::mark(QStringLiteral("startup: registry filled"));
    auto application = std::make_shared<Application>(std::move(platform), std::move(registry));
    g_instance = application;

    // 5. The shell, then its root view.
    installImageNetwork(engine);
    timeline::mark(QStringLiteral("startup: image network installed"));
    application->setShell(buildShell(engine, *application, options));
    timeline::mark(QStringLiteral("startup: shell built (routes added)"));
    // Every layer's QML module lives at qrc:/HLVZizer/<Layer>/ (import HLVZizer.<Layer>).
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Every screen is drawn for the Material style. (Set once per process: a second startup in the same
    // process, as in the tests, finds it set and Qt Quick Controls already loaded.)
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    bool loaded = false;
    const QUrl rootUrl(options.rootQml);
    auto connection = QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine,
                                       [&loaded, rootUrl](QObject* object, const QUrl& url) {
                                           if (url == rootUrl)
                                               loaded = object != nullptr;
                                       });
    {
        const timeline::Span span(QStringLiteral("startup: root QML load"));
        engine.load(rootUrl);
    }
    QObject::disconnect(connection);
    if (!loaded)
        throw std::runtime_error("the root view could not be created from " +
                                 rootUrl.toString().toStdString());
    startAfterFirstFrame(engine, application, std::move(options.afterStart));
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
    d.desktopUpdates = options.desktopUpdates
                           ? options.desktopUpdates()
                           : std::make_unique<DesktopUpdateSource>(registry.get<DesktopUpdaterService>());
    d.mobileUpdates = std::make_unique<MobileUpdateSource>(registry.get<MobileUpdaterService>());
    d.desktopPlatform = isDesktopPlatform(currentHostPlatform());
    d.updateWindow = registry.get<UpdateWindowController>();
    d.contacts = AppConfig::current().openChat;
    d.contactFlag = registry.get<ContactChooserFlag>();
    d.urlOpener = application.platform().urlOpener;
    const std::shared_ptr<AppVersionService> version = registry.get<AppVersionService>();
    d.versionText = [version] {
        const QString text = version->versionText();
        return text == QStringLiteral("—") ? QString() : text;
    };
    std::shared_ptr<ServiceRegistry> shared = application.registryPointer();
    d.signInState = [shared](Shell& shell) -> QObject* {
        return new SignInController(shell.auth(), shared->get<AccountService>(), shell.navigator(),
                                    shell.notices());
    };
    d.homeState = [shared](Shell& shell, const UserSession& session) -> QObject* {
        auto* courses = new CourseListController(shared->get<CourseRepository>());
        courses->load(session.idUser);
        CourseListScreenController::UpdateChecks checks = [shared] {
            auto desktop = dashboardDesktopCheck(shared->get<DesktopUpdaterService>());
            auto mobile = dashboardMobileCheck(shared->get<MobileUpdaterService>());
            Q_UNUSED(desktop)
            Q_UNUSED(mobile)
        };
        auto* continueLearning = new ContinueLearningModel(session.idUser, shared->get<ResumeIndex>(),
                                                           shared->get<ProgressStore>(), shell.navigator());
        auto* home = new CourseListScreenController(session, courses, shell.auth(), shell.navigator(),
                                                    std::move(checks), continueLearning);
        home->setNotes(shared->get<NotesStore>());
        return home;
    };
    d.gatePages = {pages::forRoute(pages::gateSignIn), pages::forRoute(pages::gateHome)};
    d.restoreAtStart = false; // runStartup starts the gate after the first frame
    auto* shell = new Shell(std::move(d), &engine);

    // The route table. Routes whose screens do not exist yet show the not-found page.
    RouteContext routes{shell, shared, application.platform()};
    routes.mediaEngineOptions = options.mediaEngineOptions;
    addEntryRoutes(routes);
    addCourseRoutes(routes);
    addProfileRoutes(routes);
    addPlayerRoutes(routes);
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
