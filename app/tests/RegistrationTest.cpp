/*
 * Fills a real registry over fake platform components and checks which services are shared, which
 * are made anew, and what happens when the host has no support directory. Sharing is judged by
 * pointer: two lookups that compare equal gave one object, two that differ gave one each.
 */
#include "app/Registration.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "net/ApiClient.h"
#include "net/CookieStore.h"
#include "net/WebSiteClient.h"
#include "player/ExtraVolume.h"
#include "player/PlaybackServices.h"
#include "player/ProgressStore.h"
#include "support/SupportContacts.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"
#include "update/AppVersionService.h"
#include "update/DesktopUpdaterService.h"
#include "update/MobileUpdaterService.h"

using namespace hlv;

namespace {

TEST(Registration, WiresTheServicesWithTheirLifetimes) {
    // The configuration is shared by the whole process, so each test resets it rather than depend
    // on what ran before.
    AppConfig::resetForTesting();
    fakes::FakePlatform platform;
    auto registry = runTask(registerServices(platform.components()));
    ServiceRegistry& r = *registry;

    EXPECT_EQ(r.environment(), "prod");
    // The host's own component must come back, not a copy or a replacement.
    EXPECT_EQ(r.get<PreferencesStore>(), platform.preferences);
    EXPECT_EQ(r.lifetimeOf<CookieStore>(), ServiceRegistry::Lifetime::preResolved);
    EXPECT_TRUE(r.get<CookieStore>()->isPersistent());
    EXPECT_EQ(r.get<ApiClient>(), r.get<ApiClient>());
    EXPECT_EQ(r.get<WebSiteClient>(), r.get<WebSiteClient>());
    EXPECT_EQ(r.get<WebSiteClient>()->cookieStore(), r.get<CookieStore>())
        << "one jar for the whole web session";
    // Both returned pointers live until the comparison ends, so a freed address cannot be reused
    // and make two objects look like one.
    EXPECT_NE(r.get<UserApi>(), r.get<UserApi>());
    EXPECT_NE(r.get<CourseApi>(), r.get<CourseApi>());
    EXPECT_NE(r.get<PasswordResetApi>(), r.get<PasswordResetApi>());
    EXPECT_EQ(r.get<UpdateCheckApi>(), r.get<UpdateCheckApi>());
    EXPECT_NE(r.get<CourseRepository>(), r.get<CourseRepository>());
    EXPECT_EQ(r.get<ExtraVolumeWarningStore>(), r.get<ExtraVolumeWarningStore>());
    EXPECT_EQ(r.get<AppVersionService>()->versionText(), QStringLiteral("1.0.0+1"));
    EXPECT_EQ(r.get<DesktopUpdaterService>(), r.get<DesktopUpdaterService>());
    EXPECT_EQ(r.get<MobileUpdaterService>(), r.get<MobileUpdaterService>());
    EXPECT_EQ(r.get<ContactChooserFlag>(), r.get<ContactChooserFlag>());

    // Playback: a new facade per screen over one policy read from the configuration.
    EXPECT_EQ(r.get<ProgressStore>(), r.get<ProgressStore>());
    EXPECT_EQ(r.get<PlaybackPolicy>(), r.get<PlaybackPolicy>());
    // Compared with the loaded configuration rather than fixed numbers, so changed seek limits do
    // not break the test.
    EXPECT_EQ(r.get<PlaybackPolicy>()->maxSeekCount(), AppConfig::current().seekPolicy.maxSeekCount);
    EXPECT_EQ(r.get<PlaybackPolicy>()->minSeekInterval().count(),
              AppConfig::current().seekPolicy.minSeekIntervalMs);
    EXPECT_EQ(r.get<PlaybackPolicy>()->maxRetries(), 3);
    // Asks for the registered lifetime only, without making an instance.
    EXPECT_EQ(r.lifetimeOf<StreamResolver>(), ServiceRegistry::Lifetime::factory);
    EXPECT_EQ(r.lifetimeOf<VideoAccessCheck>(), ServiceRegistry::Lifetime::factory);
    const auto first = r.get<PlaybackServices>();
    const auto second = r.get<PlaybackServices>();
    EXPECT_NE(first, second);
    // Compares addresses, not values: both facades must refer to the very same policy object.
    EXPECT_EQ(&first->policy(), &second->policy());
}

TEST(Registration, WithoutASupportDirectoryCookiesLiveInMemory) {
    AppConfig::resetForTesting();
    fakes::FakePlatform platform;
    // Must be set before registration, which already resolves the cookie store and so settles
    // whether it is persistent.
    platform.applicationSupport->unavailable = true;
    auto registry = runTask(registerServices(platform.components()));
    auto cookies = registry->get<CookieStore>();
    EXPECT_FALSE(cookies->isPersistent());
    // Losing persistence must not lose function: the one cookie saved, a=1, is returned for the
    // same address.
    cookies->save(QUrl(QStringLiteral("https://www.zizer.example/")), QNetworkCookie::parseCookies("a=1"));
    EXPECT_EQ(cookies->cookiesFor(QUrl(QStringLiteral("https://www.zizer.example/"))).size(), 1);
}

} // namespace
