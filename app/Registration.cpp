#include "app/Registration.h"

#include "auth/AccountService.h"
#include "auth/AuthController.h"
#include "auth/AuthRepository.h"
#include "auth/CredentialsStore.h"
#include "auth/DeviceKeyHolder.h"
#include "auth/PasswordReset.h"
#include "auth/SessionGuard.h"
#include "auth/SessionStore.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "core/Log.h"
#include "core/StartupTimeline.h"
#include "net/ApiClient.h"
#include "net/CookieStore.h"
#include "net/WebSiteClient.h"
#include "player/ExtraVolume.h"
#include "player/PlaybackPolicy.h"
#include "player/PlaybackServices.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"
#include "player/StreamResolver.h"
#include "player/VideoAccessCheck.h"
#include "player/VideoNotes.h"
#include "shell/ThemeController.h"
#include "support/SupportContacts.h"
#include "update/AppVersionService.h"
#include "update/AppcastUpdater.h"
#include "update/DesktopUpdateInstaller.h"
#include "update/DesktopUpdaterService.h"
#include "update/MobileUpdaterService.h"
#include "update/NetworkUpdateDownloader.h"
#include "update/UpdateWindowController.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace hlv {

namespace {

QCoro::Task<std::shared_ptr<PreferencesStore>> openPreferences(const PlatformComponents& platform) {
    co_return platform.openPreferences();
}

// The cookie jar lives in the application-support directory; without one, cookies last only this run.
QCoro::Task<std::shared_ptr<CookieStore>> openCookieStore(const PlatformComponents& platform) {
    try {
        const QString folder = platform.applicationSupport->path() + QStringLiteral("/.cookies/");
        co_return CookieStore::persistent(folder);
    } catch (const std::exception& error) {
        log::failure(
            QStringLiteral("CookieStore: no application support directory, cookies kept in memory: "), error);
        co_return CookieStore::inMemory();
    }
}

} // namespace

QCoro::Task<std::shared_ptr<ServiceRegistry>> registerServices(PlatformComponents platform) {
    auto registry = std::make_shared<ServiceRegistry>(QStringLiteral("prod"));
    ServiceRegistry& r = *registry;
    const std::shared_ptr<SecureStore> secure = platform.secureStore;
    const std::shared_ptr<AppLifecycle> lifecycle = platform.lifecycle;

    // 1. Preferences, with every stored value read into memory before anything else is registered.
    std::shared_ptr<PreferencesStore> preferences = co_await openPreferences(platform);
    r.registerPreResolved(preferences);
    timeline::mark(QStringLiteral("registry: preferences read"));

    // 2. The cookie jar of the web site.
    std::shared_ptr<CookieStore> cookies = co_await openCookieStore(platform);
    r.registerPreResolved(cookies);
    timeline::mark(QStringLiteral("registry: cookie jar read"));

    // 3. The installed version text.
    const std::shared_ptr<InstalledVersionReader> installedVersion = platform.installedVersion;
    r.registerLazySingleton<AppVersionService>([installedVersion](ServiceRegistry&) {
        return std::make_shared<AppVersionService>(installedVersion);
    });

    // 4. The endpoint section of the loaded configuration.
    r.registerLazySingleton<EndpointConfig>(
        [](ServiceRegistry&) { return std::make_shared<EndpointConfig>(AppConfig::current().endpoint); });

    // 5. The viewing rules, read from the configuration once.
    r.registerLazySingleton<PlaybackPolicy>([](ServiceRegistry&) {
        const SeekPolicyConfig& seek = AppConfig::current().seekPolicy;
        return std::make_shared<PlaybackPolicy>(seek.maxSeekCount,
                                                std::chrono::milliseconds(seek.minSeekIntervalMs), 3);
    });

    // 6-8. Sign-in state: the device key, remembered credentials, the stored session.
    r.registerLazySingleton<DeviceKeyHolder>(
        [](ServiceRegistry&) { return std::make_shared<DeviceKeyHolder>(); });
    r.registerLazySingleton<CredentialsStore>([secure](ServiceRegistry& reg) {
        return std::make_shared<CredentialsStore>(reg.get<PreferencesStore>(), secure);
    });
    r.registerLazySingleton<SessionStore>(
        [](ServiceRegistry& reg) { return std::make_shared<SessionStore>(reg.get<PreferencesStore>()); });

    // 9. The desktop update engine adapter, over this build's update framework: the appcast updater with its
    // own update window. The package fits how this copy was installed (DesktopUpdateInstaller::locate), and
    // downloads are bounded by the configured time-out like every other request.
    const std::shared_ptr<ApplicationControl> control = platform.applicationControl;
    const std::shared_ptr<UrlOpener> opener = platform.urlOpener;
    r.registerLazySingleton<UpdateWindowController>(
        [](ServiceRegistry&) { return std::make_shared<UpdateWindowController>(); });
    r.registerLazySingleton<DesktopUpdateEngineAdapter>([installedVersion, control,
                                                         opener](ServiceRegistry& reg) {
        const DesktopUpdateConfig& config = AppConfig::current().desktopUpdate;
        const std::chrono::milliseconds timeout(
            std::chrono::seconds(AppConfig::current().endpoint.timeoutSeconds));
        NetworkUpdateDownloader::Limits limits;
        if (timeout.count() > 0) {
            limits.connectTimeout = timeout;
            limits.idleTimeout = timeout;
            limits.feedDeadline = 2 * timeout;
        }
        AppcastUpdater::Parts parts{
            std::make_shared<NetworkUpdateDownloader>(config.allowedHosts, limits),
            reg.get<UpdateWindowController>(),
            std::make_shared<DesktopUpdateInstaller>(
                DesktopUpdateInstaller::locate(QCoreApplication::applicationFilePath()), opener),
            installedVersion, control};
        AppcastUpdater::Settings settings{config.allowedHosts, config.edPublicKey, QStringLiteral("linux"),
                                          QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                              QStringLiteral("/updates")};
        return std::make_shared<DesktopUpdateEngineAdapter>(
            std::make_shared<AppcastUpdater>(std::move(parts), std::move(settings)));
    });

    // 10. The API transport.
    r.registerLazySingleton<ApiClient>(
        [](ServiceRegistry& reg) { return std::make_shared<ApiClient>(*reg.get<EndpointConfig>()); });

    // 11. The desktop updater.
    r.registerLazySingleton<DesktopUpdaterService>([control](ServiceRegistry& reg) {
        return std::make_shared<DesktopUpdaterService>(AppConfig::current().desktopUpdate,
                                                       reg.get<DesktopUpdateEngineAdapter>(), control);
    });

    // 12. Who has seen the extra-volume warning.
    r.registerLazySingleton<ExtraVolumeWarningStore>([](ServiceRegistry& reg) {
        return std::make_shared<ExtraVolumeWarningStore>(reg.get<PreferencesStore>(), QSet<QString>{});
    });

    // 13. Resume positions.
    r.registerLazySingleton<ProgressStore>(
        [](ServiceRegistry& reg) { return std::make_shared<ProgressStore>(reg.get<PreferencesStore>()); });

    // The list of videos to continue, beside the resume positions, in the application-support directory
    // (without one it lasts only this run).
    const std::shared_ptr<ApplicationSupportDirectory> resumeSupport = platform.applicationSupport;
    r.registerLazySingleton<ResumeIndex>([resumeSupport](ServiceRegistry&) {
        QString folder;
        try {
            if (resumeSupport)
                folder = resumeSupport->path() + QStringLiteral("/resume-index");
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("ResumeIndex: no application support directory, kept in memory: "),
                         error);
        }
        return std::make_shared<ResumeIndex>(folder);
    });

    // 14. The web transport, bound to the cookie jar.
    r.registerLazySingleton<WebTransport>([](ServiceRegistry& reg) {
        return std::make_shared<WebTransport>(*reg.get<EndpointConfig>(), reg.get<CookieStore>());
    });

    // 15. The password-reset identity.
    r.registerLazySingleton<PasswordResetDeviceStore>([secure](ServiceRegistry& reg) {
        return std::make_shared<PasswordResetDeviceStore>(reg.get<PreferencesStore>(), secure);
    });

    // 16. The appearance choice.
    r.registerLazySingleton<ThemePreferenceStore>([](ServiceRegistry& reg) {
        return std::make_shared<ThemePreferenceStore>(reg.get<PreferencesStore>());
    });

    // 17-20. The API facades.
    r.registerFactory<CourseApi>(
        [](ServiceRegistry& reg) { return std::make_shared<CourseApi>(reg.get<ApiClient>()); });
    r.registerFactory<PasswordResetApi>(
        [](ServiceRegistry& reg) { return std::make_shared<PasswordResetApi>(reg.get<ApiClient>()); });
    r.registerFactory<UserApi>(
        [](ServiceRegistry& reg) { return std::make_shared<UserApi>(reg.get<ApiClient>()); });
    r.registerLazySingleton<UpdateCheckApi>(
        [](ServiceRegistry& reg) { return std::make_shared<UpdateCheckApi>(reg.get<ApiClient>()); });

    // 21. The pre-play access check.
    r.registerFactory<VideoAccessCheck>([](ServiceRegistry& reg) {
        return std::make_shared<VideoAccessCheck>(reg.get<CourseApi>(), reg.get<UserApi>());
    });

    // 22. The web-site client.
    r.registerLazySingleton<WebSiteClient>([](ServiceRegistry& reg) {
        return std::make_shared<WebSiteClient>(reg.get<WebTransport>(), *reg.get<EndpointConfig>());
    });

    // 23. The phone and tablet update check (does nothing on a desktop).
    r.registerLazySingleton<MobileUpdaterService>([installedVersion, opener, control](ServiceRegistry& reg) {
        return std::make_shared<MobileUpdaterService>(AppConfig::current().mobileUpdate,
                                                      *reg.get<EndpointConfig>(), reg.get<UpdateCheckApi>(),
                                                      installedVersion, opener, control);
    });
    // Whether a contact chooser is shown, for the floating contact button.
    r.registerLazySingleton<ContactChooserFlag>(
        [](ServiceRegistry&) { return std::make_shared<ContactChooserFlag>(); });

    // 24-26. Password reset, sign-in and the session guard.
    r.registerFactory<PasswordResetService>([](ServiceRegistry& reg) {
        return std::make_shared<PasswordResetService>(reg.get<PasswordResetApi>(),
                                                      reg.get<PasswordResetDeviceStore>());
    });
    r.registerFactory<AuthRepository>([](ServiceRegistry& reg) {
        return std::make_shared<AuthRepository>(reg.get<UserApi>(), reg.get<WebSiteClient>(),
                                                reg.get<SessionStore>(), reg.get<CredentialsStore>(),
                                                reg.get<DeviceKeyHolder>());
    });
    r.registerLazySingleton<SessionGuard>([lifecycle](ServiceRegistry& reg) {
        return std::make_shared<SessionGuard>(reg.get<AuthRepository>(), lifecycle);
    });

    // 27. Course catalog requests.
    r.registerFactory<CourseRepository>([](ServiceRegistry& reg) {
        return std::make_shared<CourseRepository>(reg.get<CourseApi>(), reg.get<AuthRepository>(),
                                                  reg.get<EndpointConfig>()->webBaseUrl);
    });

    // 28-29. The account and recovery facades of the screens.
    r.registerFactory<AccountService>(
        [](ServiceRegistry& reg) { return std::make_shared<AccountService>(reg.get<AuthRepository>()); });
    r.registerFactory<PasswordRecoveryFacade>([](ServiceRegistry& reg) {
        return std::make_shared<PasswordRecoveryFacade>(reg.get<PasswordResetService>());
    });

    // 30-31. Stream resolution and the playback facade, new for every player screen.
    r.registerFactory<StreamResolver>([](ServiceRegistry& reg) {
        return std::make_shared<StreamResolver>(reg.get<WebSiteClient>(), reg.get<CourseApi>(),
                                                *reg.get<EndpointConfig>(), reg.get<AuthRepository>(),
                                                reg.get<DeviceKeyHolder>());
    });
    r.registerFactory<PlaybackServices>([](ServiceRegistry& reg) {
        return std::make_shared<PlaybackServices>(reg.get<StreamResolver>(), reg.get<VideoAccessCheck>(),
                                                  reg.get<PlaybackPolicy>());
    });

    // The student's notes on videos, in the application-support directory (none can be written without one).
    const std::shared_ptr<ApplicationSupportDirectory> support = platform.applicationSupport;
    r.registerLazySingleton<NotesStore>([support](ServiceRegistry&) {
        QString folder;
        try {
            if (support)
                folder = support->path() + QStringLiteral("/notes");
        } catch (const std::exception& error) {
            log::failure(
                QStringLiteral("NotesStore: no application support directory, notes cannot be kept: "),
                error);
        }
        return std::make_shared<NotesStore>(folder);
    });

    // 32. The sign-in state holder, made at once (and with it the sign-in services).
    timeline::mark(QStringLiteral("registry: services registered"));
    r.registerEagerSingleton<AuthController>([](ServiceRegistry& reg) {
        return std::make_shared<AuthController>(reg.get<AccountService>(), reg.get<SessionGuard>());
    });

    co_return registry;
}

} // namespace hlv
