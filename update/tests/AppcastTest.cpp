#include "update/Appcast.h"
#include "update/AppcastUpdater.h"
#include "update/UpdateWindowController.h"

#include "core/platform/PlatformComponents.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

QByteArray feed(const QString& items) {
    return (QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel><title>HLV Zizer</title>)") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QString item(const QString& build, const QString& version, const QString& url, const QString& signature = {},
             const QString& os = {}) {
    QString attributes = QStringLiteral(R"(url="%1" length="0" type="application/octet-stream")").arg(url);
    if (!signature.isEmpty())
        attributes += QStringLiteral(R"( sparkle:edSignature="%1")").arg(signature);
    if (!os.isEmpty())
        attributes += QStringLiteral(R"( sparkle:os="%1")").arg(os);
    return QStringLiteral(R"(<item><title>Phiên bản %2</title><description><![CDATA[<p>Sửa lỗi &amp; cải tiến</p>]]></description>
<sparkle:version>%1</sparkle:version><sparkle:shortVersionString>%2</sparkle:shortVersionString>
<enclosure %3/></item>)")
        .arg(build, version, attributes);
}

struct KeyPair {
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    QString publicText() const {
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    QString sign(const QByteArray& data) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64());
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

TEST(Appcast, ReadsTheItemsOfAFeed) {
    const QList<AppcastItem> items = parseAppcast(feed(item("12", "1.2.0", "https://u.example/a.tar.gz", "c2ln", "linux") +
                                                        item("", "1.3.0", "https://u.example/skipped")));
    ASSERT_EQ(items.size(), 1) << "an item without a build number is not an update";
    EXPECT_EQ(items[0].version, QStringLiteral("12"));
    EXPECT_EQ(items[0].shortVersionString, QStringLiteral("1.2.0"));
    EXPECT_EQ(items[0].url, QStringLiteral("https://u.example/a.tar.gz"));
    EXPECT_EQ(items[0].edSignature, QStringLiteral("c2ln"));
    EXPECT_EQ(items[0].os, QStringLiteral("linux"));
    EXPECT_EQ(items[0].title, QStringLiteral("Phiên bản 1.2.0"));
    EXPECT_EQ(items[0].description, QStringLiteral("<p>Sửa lỗi &amp; cải tiến</p>"));

    for (const char* broken : {"", "<html><body>maintenance</body></html>", "<rss><channel><item>"})
        EXPECT_THROW(parseAppcast(broken), AppcastError) << broken;
}

TEST(Appcast, ComparesVersionsAsUpdateFrameworksDo) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"1.0", "1.0", 0},     {"1.10", "1.9", 1},     {"2", "10", -1},       {"1.0", "1.0.1", -1},
                 {"1.0b1", "1.0", -1},  {"1.0b2", "1.0b10", -1}, {"1.0a1", "1.0b1", -1}, {"010", "10", 0},
                 {" 1.2 ", "1.2", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }

    const QList<AppcastItem> items = parseAppcast(feed(item("9", "1.9.0", "https://u/a") +
                                                        item("11", "1.11.0", "https://u/b", {}, "windows") +
                                                        item("10", "1.10.0", "https://u/c")));
    EXPECT_EQ(newestRunnable(items, QStringLiteral("linux"))->version, QStringLiteral("10"));
    EXPECT_EQ(newestRunnable(items, QStringLiteral("windows"))->version, QStringLiteral("11"));

    const AppcastItem ten = *newestRunnable(items, QStringLiteral("linux"));
    EXPECT_TRUE(isNewerThanInstalled(ten, {QStringLiteral("1.9.5"), QStringLiteral("9")}));
    EXPECT_FALSE(isNewerThanInstalled(ten, {QStringLiteral("1.10.0"), QStringLiteral("10")}));
    EXPECT_FALSE(isNewerThanInstalled(ten, {QStringLiteral("2.0.0"), QStringLiteral("12")}));
    EXPECT_TRUE(isNewerThanInstalled(ten, {QStringLiteral("1.2.0"), QString()})) << "by version without a build";
}

TEST(Appcast, VerifiesEd25519Signatures) {
    const KeyPair keys;
    const QByteArray data = "package bytes";
    const QString signature = keys.sign(data);
    EXPECT_TRUE(verifyEd25519(data, signature, keys.publicText()));
    EXPECT_FALSE(verifyEd25519(data + "!", signature, keys.publicText()));
    EXPECT_FALSE(verifyEd25519(data, signature, KeyPair().publicText()));
    EXPECT_FALSE(verifyEd25519(data, QStringLiteral("not base64 ***"), keys.publicText()));
    EXPECT_FALSE(verifyEd25519(data, signature, QString()));
}

class MapDownloader : public UpdateDownloader {
public:
    QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes, Progress progress) override {
        fetched.append(url.toString());
        if (!files.contains(url.toString()))
            throw std::runtime_error("HTTP 404");
        const QByteArray body = files.value(url.toString());
        if (body.size() > maxBytes)
            throw std::runtime_error("too large");
        if (progress)
            progress(body.size(), body.size());
        co_return body;
    }
    QMap<QString, QByteArray> files;
    QStringList fetched;
};

class RecordingInstaller : public UpdateInstaller {
public:
    QCoro::Task<Outcome> install(QString packagePath, AppcastItem) override {
        QFile file(packagePath);
        file.open(QIODevice::ReadOnly);
        installed.append(file.readAll());
        co_return outcome;
    }
    QList<QByteArray> installed;
    Outcome outcome = Outcome::restartNeeded;
};

struct UpdaterFixture {
    UpdaterFixture() {
        installedVersion->version = {QStringLiteral("1.0.0"), QStringLiteral("5")};
        updater = std::make_unique<AppcastUpdater>(
            AppcastUpdater::Parts{downloader, prompt, installer, installedVersion, control},
            AppcastUpdater::Settings{{QStringLiteral("u.example")}, keys.publicText(), QStringLiteral("linux"),
                                     downloads.path()});
        QObject::connect(updater.get(), &UpdateFramework::event, updater.get(),
                         [this](const QVariantMap& e) { events.append(e.value(QStringLiteral("type")).toString()); });
        runTask(updater->setFeedUrl(QStringLiteral("https://u.example/feed")));
    }
    void publish(const QByteArray& package, const QString& signature) {
        downloader->files[QStringLiteral("https://u.example/feed")] =
            feed(item("6", "1.1.0", "https://u.example/HLV_Zizer-1.1.0.tar.gz", signature));
        downloader->files[QStringLiteral("https://u.example/HLV_Zizer-1.1.0.tar.gz")] = package;
    }
    // Starts a foreground check and answers the update window once it shows.
    void checkAndAnswer(void (UpdateWindowController::*choice)()) {
        auto check = updater->checkForUpdates(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 5000));
        EXPECT_EQ(prompt->version(), QStringLiteral("1.1.0"));
        (prompt.get()->*choice)();
        runTask(std::move(check));
    }

    KeyPair keys;
    QTemporaryDir downloads;
    std::shared_ptr<MapDownloader> downloader = std::make_shared<MapDownloader>();
    std::shared_ptr<UpdateWindowController> prompt = std::make_shared<UpdateWindowController>();
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    std::shared_ptr<fakes::FixedVersionReader> installedVersion = std::make_shared<fakes::FixedVersionReader>();
    std::shared_ptr<fakes::RecordingApplicationControl> control =
        std::make_shared<fakes::RecordingApplicationControl>();
    std::unique_ptr<AppcastUpdater> updater;
    QStringList events;
};

TEST(AppcastUpdater, ReportsNewerSameAndBrokenFeeds) {
    UpdaterFixture f;
    f.publish("pkg", f.keys.sign("pkg"));
    runTask(f.updater->checkForUpdates(true));
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "update-available"}));
    EXPECT_FALSE(f.prompt->isVisible()) << "a background check shows no window";

    f.events.clear();
    f.installedVersion->version = {QStringLiteral("1.1.0"), QStringLiteral("6")};
    runTask(f.updater->checkForUpdates(true));
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "update-not-available"}));

    f.events.clear();
    f.downloader->files[QStringLiteral("https://u.example/feed")] = "<html>oops";
    runTask(f.updater->checkForUpdates(true));
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "error"}));

    // A feed outside the allow-list, or over plain http, is never fetched.
    f.events.clear();
    f.downloader->fetched.clear();
    for (const char* url : {"http://u.example/feed", "https://other.example/feed"}) {
        runTask(f.updater->setFeedUrl(QString::fromLatin1(url)));
        runTask(f.updater->checkForUpdates(true));
    }
    EXPECT_TRUE(f.downloader->fetched.isEmpty());
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "error", "checking-for-update", "error"}));
}

TEST(AppcastUpdater, InstallsOnlyAPackageWhoseSignatureVerifies) {
    UpdaterFixture tampered;
    tampered.publish("tampered package", tampered.keys.sign("original package"));
    tampered.checkAndAnswer(&UpdateWindowController::install);
    EXPECT_TRUE(tampered.installer->installed.isEmpty());
    EXPECT_EQ(tampered.events.last(), QStringLiteral("error"));
    EXPECT_FALSE(tampered.events.contains(QStringLiteral("update-downloaded")));
    EXPECT_FALSE(tampered.prompt->failure().isEmpty());
    EXPECT_TRUE(QDir(tampered.downloads.path()).isEmpty()) << "nothing unverified is kept";

    UpdaterFixture good;
    good.publish("original package", good.keys.sign("original package"));
    good.checkAndAnswer(&UpdateWindowController::install);
    EXPECT_EQ(good.installer->installed, QList<QByteArray>{"original package"});
    EXPECT_EQ(good.events, (QStringList{"checking-for-update", "update-available", "update-downloaded",
                                        "before-quit-for-update"}));
    EXPECT_EQ(good.control->restarts, 1);
}

TEST(AppcastUpdater, TheWindowsAnswersBecomeOutcomeEvents) {
    UpdaterFixture f;
    f.publish("pkg", f.keys.sign("pkg"));
    f.checkAndAnswer(&UpdateWindowController::later);
    EXPECT_EQ(f.events.last(), QStringLiteral("updatePostponed"));
    f.checkAndAnswer(&UpdateWindowController::dismiss);
    EXPECT_EQ(f.events.last(), QStringLiteral("updateDismissed"));
    EXPECT_FALSE(f.prompt->isVisible());
    EXPECT_TRUE(f.installer->installed.isEmpty());
}

TEST(AppcastUpdater, ScheduledChecksFollowTheInterval) {
    UpdaterFixture f;
    runTask(f.updater->setScheduledCheckInterval(3600));
    EXPECT_TRUE(f.updater->scheduleTimer().isActive());
    EXPECT_EQ(f.updater->scheduleTimer().interval(), 3600 * 1000);
    runTask(f.updater->setScheduledCheckInterval(0));
    EXPECT_FALSE(f.updater->scheduleTimer().isActive());
}

TEST(DesktopUpdateInstaller, ReplacesASelfContainedCopyOrHandsThePackageOver) {
    QTemporaryDir root;
    const QString copy = root.filePath(QStringLiteral("HLV_Zizer"));
    QDir().mkpath(copy);
    const QString marker = QString::fromLatin1(DesktopUpdateInstaller::kMarkerFile);
    QFile(copy + u'/' + marker).open(QIODevice::WriteOnly);
    QFile old(copy + QStringLiteral("/version.txt"));
    old.open(QIODevice::WriteOnly);
    old.write("old");
    old.close();

    // The package: a folder with the marker and the new files, packed as a .tar.gz.
    const QString packed = root.filePath(QStringLiteral("new/HLV_Zizer"));
    QDir().mkpath(packed);
    QFile(packed + u'/' + marker).open(QIODevice::WriteOnly);
    QFile fresh(packed + QStringLiteral("/version.txt"));
    fresh.open(QIODevice::WriteOnly);
    fresh.write("new");
    fresh.close();
    const QString package = root.filePath(QStringLiteral("HLV_Zizer-1.1.0.tar.gz"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), package, QStringLiteral("-C"),
                                                        root.filePath(QStringLiteral("new")),
                                                        QStringLiteral("HLV_Zizer")}),
              0);

    auto opener = std::make_shared<fakes::RecordingUrlOpener>();
    DesktopUpdateInstaller inPlace(copy, opener);
    EXPECT_EQ(runTask(inPlace.install(package, {})), UpdateInstaller::Outcome::restartNeeded);
    QFile installed(copy + QStringLiteral("/version.txt"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral(".update")));
    EXPECT_TRUE(opener->opened.isEmpty());

    // Without the marker (an installed system package) the package goes to the system's installer.
    DesktopUpdateInstaller system(root.filePath(QStringLiteral("elsewhere")), opener);
    EXPECT_EQ(runTask(system.install(package, {})), UpdateInstaller::Outcome::handedOver);
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl::fromLocalFile(package)});
    opener->result = false;
    EXPECT_THROW(runTask(system.install(package, {})), AppcastError);
}

} // namespace
