#include "core/Registration.h"

#include "core/AppConfig.h"
#include "core/Log.h"
#include "net/ApiClient.h"
#include "net/CookieStore.h"
#include "net/WebSiteClient.h"

namespace hlv {

namespace {
// Note for every co_await in this file: GCC 12 mishandles temporaries with destructors inside a co_await
// expression, so arguments are bound to named variables first.
QCoro::Task<std::shared_ptr<PreferencesStore>> openPreferences(const PlatformComponents& platform) {
    co_return platform.openPreferences();
}

// The cookie jar lives in the application-support directory; without one, cookies last only this run.
QCoro::Task<std::shared_ptr<CookieStore>> openCookieStore(const PlatformComponents& platform) {
    try {
        const QString folder = platform.applicationSupport->path() + QStringLiteral("/.cookies/");
        co_return CookieStore::persistent(folder);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("CookieStore: no application support directory, cookies kept in memory: "), error);
        co_return CookieStore::inMemory();
    }
}
} // namespace

QCoro::Task<std::shared_ptr<ServiceRegistry>> registerServices(PlatformComponents platform) {
    auto registry = std::make_shared<ServiceRegistry>(QStringLiteral("prod"));
    ServiceRegistry& r = *registry;

    // 1. Preferences, with every stored value read into memory before anything else is registered.
    std::shared_ptr<PreferencesStore> preferences = co_await openPreferences(platform);
    r.registerPreResolved(preferences);

    // 2. The cookie jar of the web site.
    std::shared_ptr<CookieStore> cookies = co_await openCookieStore(platform);
    r.registerPreResolved(cookies);

    // 4. The endpoint section of the loaded configuration.
    r.registerLazySingleton<EndpointConfig>(
        [](ServiceRegistry&) { return std::make_shared<EndpointConfig>(AppConfig::current().endpoint); });

    // 10. The API transport.
    r.registerLazySingleton<ApiClient>(
        [](ServiceRegistry& reg) { return std::make_shared<ApiClient>(*reg.get<EndpointConfig>()); });

    // 14. The web transport, bound to the cookie jar.
    r.registerLazySingleton<WebTransport>([](ServiceRegistry& reg) {
        return std::make_shared<WebTransport>(*reg.get<EndpointConfig>(), reg.get<CookieStore>());
    });

    // 17-20. The API facades.
    r.registerFactory<CourseApi>([](ServiceRegistry& reg) { return std::make_shared<CourseApi>(reg.get<ApiClient>()); });
    r.registerFactory<PasswordResetApi>(
        [](ServiceRegistry& reg) { return std::make_shared<PasswordResetApi>(reg.get<ApiClient>()); });
    r.registerFactory<UserApi>([](ServiceRegistry& reg) { return std::make_shared<UserApi>(reg.get<ApiClient>()); });
    r.registerLazySingleton<UpdateCheckApi>(
        [](ServiceRegistry& reg) { return std::make_shared<UpdateCheckApi>(reg.get<ApiClient>()); });

    // 22. The web-site client.
    r.registerLazySingleton<WebSiteClient>([](ServiceRegistry& reg) {
        return std::make_shared<WebSiteClient>(reg.get<WebTransport>(), *reg.get<EndpointConfig>());
    });

    co_return registry;
}

} // namespace hlv
