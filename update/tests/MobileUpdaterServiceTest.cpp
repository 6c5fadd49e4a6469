/*
 * Runs the mobile update check against the shared simulator, with fakes standing in for the
 * installed version, the link opener and the application control. A test first stores the answer
 * the simulator will give, then runs check(), and then reads the pending gate, the log, the
 * recorded requests or the fakes. The simulator is shared, so request counts are taken from a
 * marker. The last test needs no simulator and covers the text of the installed version.
 */
#include "update/MobileUpdaterService.h"
#include "update/AppVersionService.h"

#include "net/ApiClient.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace hlv;
using hlv::testsupport::LogCapture;

namespace {

class MobileUpdater : public hlv::testsupport::SharedSimTest {
protected:
    // The service holds the same fakes, so a test can change the installed version after make()
    // and read afterwards what was opened or which exit code was passed.
    struct Service {
        std::shared_ptr<fakes::FixedVersionReader> installed = std::make_shared<fakes::FixedVersionReader>();
        std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
        std::shared_ptr<fakes::RecordingApplicationControl> control =
            std::make_shared<fakes::RecordingApplicationControl>();
        std::unique_ptr<MobileUpdaterService> service;
    };

    static MobileUpdateConfig config() {
        MobileUpdateConfig c;
        c.androidCheckUrl = QStringLiteral("https://updates.example.com/mobile/android");
        c.iosCheckUrl = QStringLiteral("https://updates.example.com/mobile/ios");
        c.allowedHosts = {QStringLiteral("updates.example.com")};
        return c;
    }

    // Installs version 1.2.0 with build 7, the baseline for the comparisons: build 8 counts as
    // newer, build 6 does not.
    static std::unique_ptr<Service> make(HostPlatform platform = HostPlatform::android,
                                         MobileUpdateConfig c = config()) {
        auto s = std::make_unique<Service>();
        s->installed->version = {QStringLiteral("1.2.0"), QStringLiteral("7")};
        EndpointConfig endpoint = SharedSimTest::endpoint();
        // This host is not in allowedHosts, yet the download test expects a link on it to open.
        endpoint.webBaseUrl = QStringLiteral("https://www.zizer.example");
        s->service = std::make_unique<MobileUpdaterService>(
            c, endpoint, std::make_shared<UpdateCheckApi>(std::make_shared<ApiClient>(endpoint)),
            s->installed, s->opener, s->control, platform);
        return s;
    }

    // Must run before check(). The platform has to be the one the service was made for, so the iOS
    // test passes it explicitly.
    static void answer(const QJsonObject& body, int status = 200, const QString& platform = "android") {
        sim().control("PUT", QStringLiteral("mobile-update/%1?status=%2").arg(platform).arg(status), body);
    }

    // Carries no updateRequired flag, so the gate rises purely because build 8 is above the
    // installed 7.
    static QJsonObject required() {
        return {{"build", 8}, {"version", "1.3.0"}, {"downloadUrl", "https://play.google.com/store/apps/x"}};
    }
};

struct AnswerCase {
    const char* name;
    QJsonObject body;
    int status;
    // The gate is already up before the tested answer arrives, so true means raised again or left
    // alone, and false means the answer lowered it.
    bool pendingAfter;
    const char* logged;
};

TEST_F(MobileUpdater, AnswersRaiseLowerOrKeepTheGate) {
    // Only a complete answer that says no update is required lowers the gate; incomplete answers,
    // error bodies and HTTP failures leave it as it was. An explicit flag outweighs the build
    // comparison: build "6" is below 7, yet updateRequired 1 still demands the update. That row
    // has no version, hence the bare "+6" in its log text.
    const AnswerCase cases[] = {
        {"newer build", required(), 200, true, "update required (installed 1.2.0+7 → 1.3.0+8)"},
        {"newer build but not required",
         {{"build", 8},
          {"version", "1.3.0"},
          {"downloadUrl", "https://x.example/a"},
          {"updateRequired", false}},
         200,
         false,
         "up to date (installed 1.2.0+7, server 1.3.0+8)"},
        {"required flag as a number",
         {{"build", "6"}, {"downloadUrl", "https://x.example/a"}, {"updateRequired", 1}},
         200,
         true,
         "update required (installed 1.2.0+7 → +6)"},
        {"required without a build",
         {{"build", 0}, {"downloadUrl", "https://x.example/a"}, {"updateRequired", true}},
         200,
         true,
         "incomplete server payload — ignore"},
        {"empty download link",
         {{"build", 9}, {"downloadUrl", "  "}},
         200,
         true,
         "incomplete server payload — ignore"},
        {"not found", {{"error", "no"}}, 404, true, "Mobile update check HTTP 404"},
        {"an error answer", {{"error", "maintenance"}}, 200, true, "Mobile update check error: maintenance"},
        {"server failure", {{"error", "boom"}}, 503, true, "dashboard check failed (fail-open)"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make();
        // Raises the gate first, since a fresh service could not show whether a failed check keeps
        // it.
        answer(required());
        runTask(s->service->check(QStringLiteral("app_start")));
        ASSERT_TRUE(s->service->updatePending());

        // Capture starts after the first check, whose own "update required" line would otherwise
        // satisfy the first row.
        LogCapture log;
        answer(c.body, c.status);
        runTask(s->service->check(QStringLiteral("dashboard")));
        EXPECT_EQ(s->service->updatePending(), c.pendingAfter);
        EXPECT_TRUE(LogCapture::contains(QString::fromUtf8(c.logged)))
            << LogCapture::lines().join('\n').toStdString();
    }
}

TEST_F(MobileUpdater, SendsTheInstalledBuildOnlyWhenItIsANumber) {
    auto s = make(HostPlatform::ios);
    // Changed after the service was built: the expected query lacks build 7, which shows that the
    // version is read during the check and not at construction.
    s->installed->version = {QStringLiteral(" 1.2.0 "), QStringLiteral("abc")};
    answer(required(), 200, QStringLiteral("ios"));
    // Marks the current end of the simulator's request log, so requests from earlier tests are not
    // counted.
    const qint64 before = sim().lastRequest();
    runTask(s->service->check(QStringLiteral("app_start")));
    const QJsonArray requests = sim().requests(before);
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject entry = requests.first().toObject();
    EXPECT_EQ(entry["path"].toString(), QStringLiteral("/halvenor/api/mobile/updates/ios"));
    // The version arrives trimmed, and "abc" leads to no build parameter at all.
    EXPECT_EQ(entry["query"].toObject(), (QJsonObject{{"version", "1.2.0"}}));
    // Compared as build 0, so build 8 is required.
    EXPECT_TRUE(s->service->updatePending());
}

TEST_F(MobileUpdater, DoesNothingOnADesktopOrWithAnInvalidConfiguration) {
    // Taken before both checks, so the empty list at the end covers the desktop run as well as the
    // invalid configuration.
    const qint64 before = sim().lastRequest();
    // The temporary Service lives until the end of this statement, which is long enough because
    // runTask returns only when the check has finished.
    runTask(make(HostPlatform::linuxDesktop)->service->check(QStringLiteral("app_start")));
    MobileUpdateConfig plain = config();
    // Plain http is enough to make the configuration invalid, although the host is on the allowed
    // list.
    plain.androidCheckUrl = QStringLiteral("http://updates.example.com/mobile/android");
    LogCapture log;
    runTask(make(HostPlatform::android, plain)->service->check(QStringLiteral("app_start")));
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("MobileUpdaterService: disabled (invalid config for android)")));
    EXPECT_TRUE(sim().requests(before).isEmpty());
}

TEST_F(MobileUpdater, OpensOnlyDownloadLinksOnAllowedHosts) {
    // The two store hosts open without being listed in config(). The same store link over http is
    // blocked, as are an IP address and an unlisted host.
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://play.google.com/store/apps/details?id=x", true},
        {"https://apps.apple.com/app/id1", true},
        {"https://updates.example.com/app.apk", true},
        {"https://www.zizer.example/tai-ve", true},
        {"http://play.google.com/store/apps/details?id=x", false},
        {"https://127.0.0.1/app.apk", false},
        {"https://evil.example/app.apk", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto s = make();
        answer({{"build", 8}, {"downloadUrl", c.url}});
        runTask(s->service->check(QStringLiteral("app_start")));
        // The gate rises even for a link that will be blocked, because the host is judged in
        // openDownload() and not during the check.
        ASSERT_TRUE(s->service->updatePending());
        LogCapture log;
        s->service->openDownload();
        EXPECT_EQ(s->opener->opened.size(), c.opens ? 1 : 0);
        if (!c.opens)
            EXPECT_TRUE(LogCapture::contains(QStringLiteral("blocked invalid downloadUrl: ")));
    }
    auto s = make();
    s->service->exitApplication();
    EXPECT_EQ(s->control->exitCodes, QList<int>{0});
}

// Both parts are trimmed, and "+build" is added only when a build remains: " 1.4.2 " with " "
// gives "1.4.2". Without a version the text is a dash, even if a build such as 31 is known.
TEST(AppVersion, TextOfTheInstalledVersion) {
    const struct {
        const char* version;
        const char* build;
        const char* text;
    } cases[] = {{"1.4.2", "31", "1.4.2+31"}, {" 1.4.2 ", " ", "1.4.2"}, {"", "31", "—"}};
    for (const auto& c : cases) {
        auto reader = std::make_shared<fakes::FixedVersionReader>();
        reader->version = {QString::fromUtf8(c.version), QString::fromUtf8(c.build)};
        AppVersionService service(reader);
        EXPECT_EQ(service.versionText(), QString::fromUtf8(c.text));
        // The dash is kept too: in the third row the reader now has a version, yet the text must
        // not change.
        reader->version = {QStringLiteral("9.9.9"), QStringLiteral("1")};
        EXPECT_EQ(service.versionText(), QString::fromUtf8(c.text)) << "kept once read";
    }
}

} // namespace
