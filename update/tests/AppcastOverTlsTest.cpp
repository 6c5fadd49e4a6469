// The appcast updater against the course simulator's TLS listener: the feed and the packages come over
// https from `localhost`, trusted through the CA the simulator names in its environment file, and packages
// are verified with the key the simulator signs them with.
#include "update/AppcastUpdater.h"
#include "update/DesktopUpdaterService.h"
#include "update/UpdateWindowController.h"

#include "core/AppConfig.h"
#include "net/TlsTrust.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace hlv;
using hlv::testsupport::LogCapture;

namespace {

class AppcastOverTls : public testsupport::SharedSimTest {
protected:
    static void SetUpTestSuite() {
        SharedSimTest::SetUpTestSuite();
        s_config = AppConfig::parse(sim().environment());
        ASSERT_FALSE(s_config.tls.extraCaFile.isEmpty()) << "the simulator names its CA";
        ASSERT_GE(trustExtraCertificateAuthorities(s_config.tls.extraCaFile), 1);
    }
    void SetUp() override {
        SharedSimTest::SetUp();
        sim().reset();
        installedVersion->version = {QStringLiteral("1.1.0"), QStringLiteral("6")};
        // The running copy: a self-contained folder the user can write.
        QDir().mkpath(installFolder());
        writeFile(installFolder() + u'/' + QLatin1String(DesktopUpdateInstaller::kMarkerFile), {});
        writeFile(installFolder() + QStringLiteral("/version.txt"), "1.1.0");
        updater = std::make_shared<AppcastUpdater>(
            AppcastUpdater::Parts{std::make_shared<NetworkUpdateDownloader>(), prompt,
                                  std::make_shared<DesktopUpdateInstaller>(installFolder(), opener),
                                  installedVersion, control},
            AppcastUpdater::Settings{config().allowedHosts, config().edPublicKey, QStringLiteral("linux"),
                                     root.filePath(QStringLiteral("downloads"))});
        QObject::connect(updater.get(), &UpdateFramework::event, updater.get(), [this](const QVariantMap& e) {
            events.append(e.value(QStringLiteral("type")).toString());
        });
        runTask(updater->setFeedUrl(config().linuxFeedUrl));
    }

    static const DesktopUpdateConfig& config() { return s_config.desktopUpdate; }
    QString installFolder() const { return root.filePath(QStringLiteral("HLV_Zizer")); }
    static void writeFile(const QString& path, const QByteArray& data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A self-contained copy of version `version`, packed as the simulator serves it.
    QByteArray packedCopy(const QByteArray& version) {
        const QString staging = root.filePath(QStringLiteral("pack/HLV_Zizer"));
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        writeFile(staging + u'/' + QLatin1String(DesktopUpdateInstaller::kMarkerFile), {});
        writeFile(staging + QStringLiteral("/version.txt"), version);
        const QString package = root.filePath(QStringLiteral("package.tar.gz"));
        EXPECT_EQ(QProcess::execute(QStringLiteral("tar"),
                                    {QStringLiteral("-czf"), package, QStringLiteral("-C"),
                                     root.filePath(QStringLiteral("pack")), QStringLiteral("HLV_Zizer")}),
                  0);
        return readFile(package);
    }
    // Publishes one linux release; with a package, the simulator serves and signs it (or serves it altered).
    void publish(const QString& version, int build, const QByteArray& package = {}, bool tampered = false) {
        const QString name = QStringLiteral("HLV_Zizer-%1.tar.gz").arg(version);
        if (!package.isEmpty())
            sim().control("PUT",
                          QStringLiteral("packages/") + name +
                              (tampered ? QStringLiteral("?tampered=1") : QString()),
                          package, "application/octet-stream");
        const QJsonArray releases{QJsonObject{{"version", QString::number(build)},
                                              {"shortVersionString", version},
                                              {"url", QStringLiteral("/downloads/") + name},
                                              {"description", QStringLiteral("<p>Sửa lỗi</p>")}}};
        sim().control("PUT", QStringLiteral("appcast/linux"), QJsonDocument(releases).toJson(),
                      "application/json");
    }
    // A foreground check whose update window is answered with "Install".
    void checkAndInstall() {
        auto check = updater->checkForUpdates(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 10000));
        prompt->install();
        runTask(std::move(check));
    }

    static inline AppConfig s_config;
    QTemporaryDir root;
    std::shared_ptr<UpdateWindowController> prompt = std::make_shared<UpdateWindowController>();
    std::shared_ptr<fakes::FixedVersionReader> installedVersion =
        std::make_shared<fakes::FixedVersionReader>();
    std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
    std::shared_ptr<fakes::RecordingApplicationControl> control =
        std::make_shared<fakes::RecordingApplicationControl>();
    std::shared_ptr<AppcastUpdater> updater;
    QStringList events;
};

TEST_F(AppcastOverTls, ReportsNewerSameAndOlderReleases) {
    const struct {
        const char* version;
        int build;
        const char* expected;
    } cases[] = {{"1.2.0", 7, "update-available"},
                 {"1.1.0", 6, "update-not-available"},
                 {"1.0.0", 5, "update-not-available"}};
    for (const auto& c : cases) {
        publish(QString::fromLatin1(c.version), c.build);
        events.clear();
        runTask(updater->checkForUpdates(true));
        EXPECT_EQ(events, (QStringList{"checking-for-update", QString::fromLatin1(c.expected)})) << c.version;
    }
}

TEST_F(AppcastOverTls, AMalformedFeedIsAnErrorAndTheServiceStaysUsable) {
    publish(QStringLiteral("1.2.0"), 7);
    sim().addFault({{"method", "GET"},
                    {"path", ".*/desktop/updates/linux"},
                    {"action", "status"},
                    {"status", 200},
                    {"contentType", "application/rss+xml"},
                    {"body", "<rss><channel><item><title>cut short"}});

    // The service as `make run` builds it on Linux, over this updater.
    DesktopUpdaterService service(config(), std::make_shared<DesktopUpdateEngineAdapter>(updater), control,
                                  {HostPlatform::linuxDesktop, std::chrono::milliseconds(0)});
    LogCapture log;
    runTask(service.initialize());
    EXPECT_FALSE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: disabled")));
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("DesktopUpdaterService: check (app-open, inBackground: true)")));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: error: ")));
    EXPECT_EQ(events.last(), QStringLiteral("error"));
    EXPECT_FALSE(service.updatePending());
    EXPECT_TRUE(control->exitCodes.isEmpty());
    EXPECT_EQ(control->closeRequests, 0);

    // The next check reads the repaired feed.
    runTask(service.check(true, QStringLiteral("dashboard")));
    EXPECT_EQ(events.last(), QStringLiteral("update-available"));
    EXPECT_TRUE(service.updatePending());
}

TEST_F(AppcastOverTls, ATamperedPackageIsNeverInstalled) {
    publish(QStringLiteral("1.2.0"), 7, packedCopy("1.2.0"), /*tampered=*/true);
    checkAndInstall();
    EXPECT_EQ(events.last(), QStringLiteral("error"));
    EXPECT_FALSE(events.contains(QStringLiteral("update-downloaded")));
    EXPECT_FALSE(prompt->failure().isEmpty());
    EXPECT_EQ(readFile(installFolder() + QStringLiteral("/version.txt")), QByteArray("1.1.0"));
    EXPECT_TRUE(QDir(root.filePath(QStringLiteral("downloads"))).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
    EXPECT_EQ(control->restarts, 0);
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(AppcastOverTls, AGoodPackageIsVerifiedAndInstalled) {
    publish(QStringLiteral("1.2.0"), 7, packedCopy("1.2.0"));
    checkAndInstall();
    EXPECT_EQ(events, (QStringList{"checking-for-update", "update-available", "update-downloaded",
                                   "before-quit-for-update"}));
    EXPECT_EQ(readFile(installFolder() + QStringLiteral("/version.txt")), QByteArray("1.2.0"));
    EXPECT_EQ(control->restarts, 1);
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST(TlsTrust, RefusesAFileWithoutCertificates) {
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.pem"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    file.close();
    for (const QString& path : {garbage, dir.filePath(QStringLiteral("missing.pem"))})
        EXPECT_THROW(trustExtraCertificateAuthorities(path), std::runtime_error) << path.toStdString();
}

} // namespace
