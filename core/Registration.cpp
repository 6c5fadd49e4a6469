#include "core/Registration.h"

#include "core/AppConfig.h"

namespace hlv {

namespace {
// Note for every co_await in this file: GCC 12 mishandles temporaries with destructors inside a co_await
// expression, so arguments are bound to named variables first.
QCoro::Task<std::shared_ptr<PreferencesStore>> openPreferences(const PlatformComponents& platform) {
    co_return platform.openPreferences();
}
} // namespace

QCoro::Task<std::shared_ptr<ServiceRegistry>> registerServices(PlatformComponents platform) {
    auto registry = std::make_shared<ServiceRegistry>(QStringLiteral("prod"));
    ServiceRegistry& r = *registry;

    // 1. Preferences, with every stored value read into memory before anything else is registered.
    std::shared_ptr<PreferencesStore> preferences = co_await openPreferences(platform);
    r.registerPreResolved(preferences);

    // 4. The endpoint section of the loaded configuration.
    r.registerLazySingleton<EndpointConfig>(
        [](ServiceRegistry&) { return std::make_shared<EndpointConfig>(AppConfig::current().endpoint); });

    co_return registry;
}

} // namespace hlv
