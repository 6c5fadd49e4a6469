/*
 * Tests DesktopUpdaterService against a scripted framework: which feed a configuration selects,
 * how overlapping checks are shared or queued, and what the framework's events do to the pending
 * flag and the application. Calls go from the service through a real DesktopUpdateEngineAdapter
 * into FakeFramework, which records them, and events come back the same way through send(). A
 * check stays open until finishCheck() or failCheck(), so a test controls what happens while one
 * is running, and it has to end the check before running the tasks that wait for it.
 */
#include "update/DesktopUpdaterService.h"

#include "core/OneShot.h"
#include "testsupport/Fakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestSupport.h"
#include "update/UpdateFramework.h"

#include <QSignalSpy>
#include <QTest>

#include <sodium.h>

#include <gtest/gtest.h>

using namespace hlv;
using namespace std::chrono_literals;
using hlv::testsupport::LogCapture;

namespace {

// Records the service's calls; a check stays open until the test ends it.
class FakeFramework : public UpdateFramework {
public:
    QCoro::Task<void> setFeedUrl(QString url) override {
        feedUrls.append(url);
        co_return;
    }
    QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) override {
        intervals.append(seconds);
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override {
        checks.append(inBackground);
        // The coroutine holds its own reference, so a later check that replaces `pending` can't
        // destroy the object this one is waiting on.
        auto release = std::make_shared<detail::OneShot<detail::Nothing>>();
        pending = release;
        co_await *release;
    }
    // Ends the latest check. `pending` is null until the first one starts, which is why tests
    // assert on `checks` before they call this.
    void finishCheck() { pending->resolve({}); }
    // The exception comes out of the co_await in checkForUpdates() and travels on to whoever
    // awaits the service's check.
    void failCheck() { pending->fail(std::runtime_error("network down")); }
    void send(const QString& type, const QVariantMap& data = {}) {
        QVariantMap e{{QStringLiteral("type"), type}};
        // Without data the key is missing altogether, not present and empty, so send("error")
        // gives the service an event with no message to read.
        if (!data.isEmpty())
            e.insert(QStringLiteral("data"), data);
        Q_EMIT event(e);
    }

    QStringList feedUrls;
    QList<qint64> intervals;
    QList<bool> checks;
    std::shared_ptr<detail::OneShot<detail::Nothing>> pending;
};

// A key the Linux feed needs: our own framework installs only what verifies against it.
QString usableKey() {
    // Generated once per process and shared by the configurations. It has to be a real public key,
    // since filler text would fail the usability check that Linux feeds depend on. The secret half
    // is dropped because nothing is signed here.
    static const QString key = [] {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }();
    return key;
}

// A configuration that selects a feed on macOS, Windows and Linux alike, so a test spoils one
// field and knows that field is the cause.
DesktopUpdateConfig config() {
    DesktopUpdateConfig c;
    c.edPublicKey = usableKey();
    c.macosFeedUrl = QStringLiteral("https://updates.example.com/macos");
    c.windowsFeedUrl = QStringLiteral("https://updates.example.com/windows");
    c.linuxFeedUrl = QStringLiteral("https://updates.example.com/linux");
    c.scheduledCheckSeconds = 3600;
    c.allowedHosts = {QStringLiteral("updates.example.com")};
    return c;
}

// `service` is built from the members above it and must stay declared last: members are
// initialised in declaration order and destroyed in reverse. The 20 ms is the exit delay, long
// enough to see that the exit isn't immediate and short enough to wait for.
struct Fixture {
    explicit Fixture(DesktopUpdateConfig c = config(), HostPlatform platform = HostPlatform::linuxDesktop)
        : framework(std::make_shared<FakeFramework>()),
          adapter(std::make_shared<DesktopUpdateEngineAdapter>(framework)),
          control(std::make_shared<fakes::RecordingApplicationControl>()),
          service(std::move(c), adapter, control, {platform, 20ms}) {}

    std::shared_ptr<FakeFramework> framework;
    std::shared_ptr<DesktopUpdateEngineAdapter> adapter;
    std::shared_ptr<fakes::RecordingApplicationControl> control;
    DesktopUpdaterService service;
};

// Lets queued resumptions run.
void settle() {
    // Two passes, so that work queued during the first still runs before the test goes on.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct FeedCase {
    const char* name;
    HostPlatform platform;
    qint64 interval;
    bool enabled;
    const char* expectedFeed; // nullptr: disabled
    // "usable" isn't a key but a marker that leaves the generated key of config() in place; other
    // text, the empty one included, is used as the key itself.
    const char* key = "usable";
};

class FeedSelection : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedSelection, FollowsPlatformIntervalAndSwitch) {
    const FeedCase& c = GetParam();
    DesktopUpdateConfig cfg = config();
    cfg.scheduledCheckSeconds = c.interval;
    cfg.enabled = c.enabled;
    if (qstrcmp(c.key, "usable") != 0)
        cfg.edPublicKey = QString::fromLatin1(c.key);
    Fixture f(cfg, c.platform);
    const std::optional<QString> feed = f.service.selectFeed();
    // An empty optional never equals a QString, so the comparison also fails when no feed was
    // selected.
    if (c.expectedFeed)
        EXPECT_EQ(feed, QString::fromLatin1(c.expectedFeed));
    else
        EXPECT_FALSE(feed.has_value());
}

// An interval of 0 keeps the feed, as it turns off the schedule and not the updates. Otherwise an
// hour is the least accepted: 3599 disables the feed and 3600 doesn't. The key matters on Linux
// alone. "AAAA" is proper base64 but holds 3 bytes, far from the 32 of a key. The case names end
// up in the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    DesktopUpdater, FeedSelection,
    ::testing::Values(
        FeedCase{"macos", HostPlatform::macos, 3600, true, "https://updates.example.com/macos"},
        FeedCase{"windows", HostPlatform::windows, 3600, true, "https://updates.example.com/windows"},
        FeedCase{"linux", HostPlatform::linuxDesktop, 3600, true, "https://updates.example.com/linux"},
        FeedCase{"otherPlatform", HostPlatform::other, 3600, true, nullptr},
        FeedCase{"android", HostPlatform::android, 3600, true, nullptr},
        FeedCase{"intervalZero", HostPlatform::linuxDesktop, 0, true, "https://updates.example.com/linux"},
        FeedCase{"intervalOne", HostPlatform::linuxDesktop, 1, true, nullptr},
        FeedCase{"interval3599", HostPlatform::linuxDesktop, 3599, true, nullptr},
        FeedCase{"intervalNegative", HostPlatform::linuxDesktop, -1, true, nullptr},
        FeedCase{"switchedOff", HostPlatform::linuxDesktop, 3600, false, nullptr},
        // Linux without a key that could verify a package: nothing could ever be installed.
        FeedCase{"linuxWithoutKey", HostPlatform::linuxDesktop, 3600, true, nullptr, ""},
        FeedCase{"linuxKeyNotBase64", HostPlatform::linuxDesktop, 3600, true, nullptr, "not a key!"},
        FeedCase{"linuxKeyTooShort", HostPlatform::linuxDesktop, 3600, true, nullptr, "AAAA"},
        FeedCase{"macosNeedsNoKey", HostPlatform::macos, 3600, true, "https://updates.example.com/macos",
                 ""}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(DesktopUpdater, InitializeRunsOnceAndChecksInTheBackground) {
    LogCapture log;
    Fixture f;
    auto first = f.service.initialize();
    auto second = f.service.initialize();
    settle();
    EXPECT_EQ(f.framework->feedUrls, QStringList{QStringLiteral("https://updates.example.com/linux")});
    EXPECT_EQ(f.framework->intervals, QList<qint64>{3600});
    // An ASSERT, because finishCheck() below would use a null `pending` if no check had started.
    ASSERT_EQ(f.framework->checks, QList<bool>{true});
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("DesktopUpdaterService: check (app-open, inBackground: true)")));

    // The home screen's request while the start-up check runs shares it.
    auto dashboard = f.service.check(true, QStringLiteral("dashboard"));
    settle();
    EXPECT_EQ(f.framework->checks.size(), 1);

    f.framework->finishCheck();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(dashboard));
    // Calling initialize() again after it has completed finishes at once and sets no second feed
    // URL.
    runTask(f.service.initialize());
    EXPECT_EQ(f.framework->feedUrls.size(), 1);

    // Once the check is over, a new request starts a new one.
    auto later = f.service.check(false, QStringLiteral("mandatory-install"));
    settle();
    EXPECT_EQ(f.framework->checks, (QList<bool>{true, false}));
    // A failed check isn't swallowed by the service: the caller that asked for it gets the
    // exception.
    f.framework->failCheck();
    EXPECT_THROW(runTask(std::move(later)), std::runtime_error);
}

TEST(DesktopUpdater, WithoutAFeedOnlyOneLineIsWritten) {
    LogCapture log;
    DesktopUpdateConfig cfg = config();
    // Plain http isn't accepted as a feed, even on an allowed host, so the service stays off and
    // says so once.
    cfg.linuxFeedUrl = QStringLiteral("http://updates.example.com/linux");
    Fixture f(cfg);
    runTask(f.service.initialize());
    EXPECT_TRUE(f.framework->checks.isEmpty());
    EXPECT_EQ(LogCapture::lines(),
              QStringList{
                  QStringLiteral("DesktopUpdaterService: disabled (invalid or missing Linux feed/config)")});

    // The second capture starts with no lines. A platform that has no feed at all is no
    // misconfiguration, so nothing is logged and the framework isn't even registered.
    LogCapture quiet;
    Fixture other(config(), HostPlatform::other);
    runTask(other.service.initialize());
    EXPECT_TRUE(LogCapture::lines().isEmpty());
    EXPECT_FALSE(other.adapter->isRegistered());
}

// A background request is content with the check already running, but a foreground one needs the
// window, which a silent check never shows. It therefore waits and then starts its own; two
// waiting foreground requests share that one, so three requests make two checks.
TEST(DesktopUpdater, AForegroundRequestThatJoinsASilentCheckRunsItsOwnAfterIt) {
    LogCapture log;
    Fixture f;
    auto background = f.service.check(true, QStringLiteral("dashboard"));
    auto foreground = f.service.check(false, QStringLiteral("mandatory-install"));
    auto second = f.service.check(false, QStringLiteral("mandatory-install"));
    settle();
    ASSERT_EQ(f.framework->checks, QList<bool>{true}) << "one check at a time";

    // The silent check ends: the foreground requests run one check with the window, and share it.
    f.framework->finishCheck();
    runTask(std::move(background));
    settle();
    ASSERT_EQ(f.framework->checks, (QList<bool>{true, false}));
    f.framework->finishCheck();
    runTask(std::move(foreground));
    runTask(std::move(second));
    EXPECT_EQ(f.framework->checks.size(), 2);

    // Also after a silent check that failed.
    auto failing = f.service.check(true, QStringLiteral("dashboard"));
    auto after = f.service.check(false, QStringLiteral("mandatory-install"));
    settle();
    f.framework->failCheck();
    // The failure belongs to the background caller. The waiting foreground request doesn't inherit
    // it and still gets its check, the fourth in the list.
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    settle();
    EXPECT_EQ(f.framework->checks, (QList<bool>{true, false, true, false}));
    f.framework->finishCheck();
    runTask(std::move(after));
}

TEST(DesktopUpdater, EventsRaiseAndLowerThePendingFlag) {
    LogCapture log;
    Fixture f;
    auto init = f.service.initialize();
    settle();
    QSignalSpy changes(&f.service, &DesktopUpdaterService::updatePendingChanged);
    f.framework->send(QStringLiteral("update-available"));
    // A repeated event leaves the flag as it is and emits nothing, so the three events give two
    // changes: up once and down once.
    f.framework->send(QStringLiteral("update-available"));
    EXPECT_TRUE(f.service.updatePending());
    f.framework->send(QStringLiteral("update-not-available"));
    EXPECT_FALSE(f.service.updatePending());
    EXPECT_EQ(changes.size(), 2);
    f.framework->send(QStringLiteral("error"),
                      {{QStringLiteral("error"), QStringLiteral("feed unreachable")}});
    // With no message in the event the log falls back to "updater error". The unknown type after
    // it must simply pass without effect.
    f.framework->send(QStringLiteral("error"));
    f.framework->send(QStringLiteral("something-new"));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: error: feed unreachable")));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: error: updater error")));
    f.framework->finishCheck();
    runTask(std::move(init));
}

TEST(DesktopUpdater, ADeclinedWindowEndsTheApplicationOnlyWhileAnUpdateIsPending) {
    LogCapture log;
    Fixture f;
    auto init = f.service.initialize();
    settle();
    // No update has been announced yet, so closing the window is no refusal and the application
    // keeps running.
    f.framework->send(QStringLiteral("updateDismissed"));
    settle();
    EXPECT_TRUE(LogCapture::contains(
        QStringLiteral("DesktopUpdaterService: update UI dismissed without pending update — ignore")));

    f.framework->send(QStringLiteral("update-available"));
    f.framework->send(QStringLiteral("updatePostponed"));
    // Not at once: after the exit delay.
    EXPECT_TRUE(f.control->exitCodes.isEmpty());
    // The exit waits on a timer, so the event loop has to run before it can happen. No loop ran
    // between the event and the expectation above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.control->exitCodes.isEmpty(); }, 5000));
    EXPECT_EQ(f.control->exitCodes, QList<int>{0});
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("DesktopUpdaterService: exiting — update required / declined")));
    EXPECT_EQ(f.control->closeRequests, 0);

    // A platform that refuses a direct exit gets its windows closed instead; quitting for an install too.
    f.control->exitAllowed = false;
    f.service.exitApplication();
    EXPECT_EQ(f.control->closeRequests, 1);
    f.framework->send(QStringLiteral("before-quit-for-update"));
    EXPECT_EQ(f.control->closeRequests, 2);
    // Ends the start-up check, left open throughout, so that initialize() can complete before the
    // fixture goes away.
    f.framework->finishCheck();
    runTask(std::move(init));
}

} // namespace
