/*
 * Exercises the appcast path from feed text to installed package. The first tests call the free
 * functions directly: parsing, version order, Ed25519 checks and package kinds. The AppcastUpdater
 * tests then run a real updater and a real UpdateWindowController through UpdaterFixture, with an
 * in-memory downloader and a recording installer at the two ends. A foreground check that finds an
 * update stays suspended until the window is answered, so these tests start the check, wait for
 * the window, make the choice and only then run the task to its end. The last test covers how an
 * installed copy is recognised and which package it takes.
 */
#include "update/Appcast.h"
#include "update/AppcastUpdater.h"
#include "update/DesktopUpdateInstaller.h"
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

// Items are joined in by concatenation, not by arg(), so a percent sign inside an item can't be
// taken for a placeholder. The result is UTF-8, as the XML declaration says, which matters for the
// Vietnamese titles.
QByteArray feed(const QString& items) {
    return (QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel><title>HLV Zizer</title>)") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

// An empty signature or os leaves its attribute out altogether, so a test gets an unsigned item or
// one for any system by omitting the argument. The order is build first, then display version:
// item("12", "1.2.0", url) gives sparkle:version 12 and sparkle:shortVersionString 1.2.0.
QString item(const QString& build, const QString& version, const QString& url, const QString& signature = {},
             const QString& os = {}) {
    QString attributes = QStringLiteral(R"(url="%1" length="0" type="application/octet-stream")").arg(url);
    if (!signature.isEmpty())
        attributes += QStringLiteral(R"( sparkle:edSignature="%1")").arg(signature);
    if (!os.isEmpty())
        attributes += QStringLiteral(R"( sparkle:os="%1")").arg(os);
    // The three-argument arg() replaces its markers in one pass, so text that arrives through %3,
    // such as a URL with percent escapes, is not scanned again. %2 appears twice because the title
    // repeats the display version.
    return QStringLiteral(
               R"(<item><title>Phiên bản %2</title><description><![CDATA[<p>Sửa lỗi &amp; cải tiến</p>]]></description>
<sparkle:version>%1</sparkle:version><sparkle:shortVersionString>%2</sparkle:shortVersionString>
<enclosure %3/></item>)")
        .arg(build, version, attributes);
}

// A fresh Ed25519 pair per object. Keys and signatures leave it as base64 text, the form that the
// feed attribute and the verify functions take. Two objects hold unrelated keys, which the tests
// use to get a well-formed key that doesn't match.
struct KeyPair {
    KeyPair() {
        // sodium_init() returns 0 the first time, 1 when the library is already set up and -1 on
        // failure. Many pairs are made in one process, so 1 has to pass as well.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    QString publicText() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    QString sign(const QByteArray& data) const {
        unsigned char signature[crypto_sign_BYTES];
        // The length output can be null because a detached Ed25519 signature has the fixed size
        // crypto_sign_BYTES, which is also the size of the buffer.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64());
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

TEST(Appcast, ReadsTheItemsOfAFeed) {
    const QList<AppcastItem> items =
        parseAppcast(feed(item("12", "1.2.0", "https://u.example/a.tar.gz", "c2ln", "linux") +
                          item("", "1.3.0", "https://u.example/skipped")));
    ASSERT_EQ(items.size(), 1) << "an item without a build number is not an update";
    EXPECT_EQ(items[0].version, QStringLiteral("12"));
    EXPECT_EQ(items[0].shortVersionString, QStringLiteral("1.2.0"));
    EXPECT_EQ(items[0].url, QStringLiteral("https://u.example/a.tar.gz"));
    EXPECT_EQ(items[0].edSignature, QStringLiteral("c2ln"));
    EXPECT_EQ(items[0].os, QStringLiteral("linux"));
    EXPECT_EQ(items[0].title, QStringLiteral("Phiên bản 1.2.0"));
    // The entity stays as written: inside CDATA the XML parser doesn't decode &amp;, so the
    // description reaches the caller as HTML source, ready to be rendered as such.
    EXPECT_EQ(items[0].description, QStringLiteral("<p>Sửa lỗi &amp; cải tiến</p>"));

    // A reply that isn't a complete feed must throw and not pass for a feed without items.
    // Otherwise a maintenance page served in place of the feed would look like "no update".
    for (const char* broken : {"", "<html><body>maintenance</body></html>", "<rss><channel><item>"})
        EXPECT_THROW(parseAppcast(broken), AppcastError) << broken;
}

// Numbers compare as numbers, so 1.10 is above 1.9. A letter suffix marks a pre-release below the
// plain version, so 1.0b1 < 1.0, and its own number counts too: b2 < b10. Leading zeros and
// surrounding spaces make no difference.
TEST(Appcast, ComparesVersionsAsUpdateFrameworksDo) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"1.0", "1.0", 0},      {"1.10", "1.9", 1},   {"2", "10", -1},
                 {"1.0", "1.0.1", -1},   {"1.0b1", "1.0", -1}, {"1.0b2", "1.0b10", -1},
                 {"1.0a1", "1.0b1", -1}, {"010", "10", 0},     {" 1.2 ", "1.2", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign. This catches a comparison that handles a
        // longer or a lettered version on one side only, as with 1.0 against 1.0.1.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }

    // The highest build sits in the middle and is for Windows alone. Linux must therefore skip 11
    // and settle on 10, while Windows takes 11 although 10 comes after it. Items without an os
    // count for both systems.
    const QList<AppcastItem> items = parseAppcast(feed(item("9", "1.9.0", "https://u/a") +
                                                       item("11", "1.11.0", "https://u/b", {}, "windows") +
                                                       item("10", "1.10.0", "https://u/c")));
    EXPECT_EQ(newestRunnable(items, QStringLiteral("linux"))->version, QStringLiteral("10"));
    EXPECT_EQ(newestRunnable(items, QStringLiteral("windows"))->version, QStringLiteral("11"));

    const AppcastItem ten = *newestRunnable(items, QStringLiteral("linux"));
    // The installed version is given as display version, then build. Builds decide when there is
    // one: 10 is newer than 9, but not than 10 or 12. With no installed build the display versions
    // are compared, and 1.10.0 beats 1.2.0 because 10 > 2 as numbers.
    EXPECT_TRUE(isNewerThanInstalled(ten, {QStringLiteral("1.9.5"), QStringLiteral("9")}));
    EXPECT_FALSE(isNewerThanInstalled(ten, {QStringLiteral("1.10.0"), QStringLiteral("10")}));
    EXPECT_FALSE(isNewerThanInstalled(ten, {QStringLiteral("2.0.0"), QStringLiteral("12")}));
    EXPECT_TRUE(isNewerThanInstalled(ten, {QStringLiteral("1.2.0"), QString()}))
        << "by version without a build";
}

TEST(Appcast, VerifiesEd25519SignaturesOfDataAndFiles) {
    const KeyPair keys;
    const QByteArray data = "package bytes";
    const QString signature = keys.sign(data);
    EXPECT_TRUE(verifyEd25519(data, signature, keys.publicText()));
    // Each rejected input must give false and not throw, whether the data changed, the key belongs
    // to another pair or the signature isn't base64. A caller can thus treat the result as a plain
    // yes or no.
    EXPECT_FALSE(verifyEd25519(data + "!", signature, keys.publicText()));
    EXPECT_FALSE(verifyEd25519(data, signature, KeyPair().publicText()));
    EXPECT_FALSE(verifyEd25519(data, QStringLiteral("not base64 ***"), keys.publicText()));
    EXPECT_FALSE(verifyEd25519(data, signature, QString()));

    // A file is verified from its mapping, an empty one included.
    QTemporaryDir dir;
    // The QFile is local to the lambda, so it is closed and its buffer flushed before the caller
    // uses the returned path. Verifying while it was still open could see fewer bytes than were
    // written.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    EXPECT_TRUE(verifyEd25519File(write("good", data), signature, keys.publicText()));
    EXPECT_FALSE(verifyEd25519File(write("bad", "package bytez"), signature, keys.publicText()));
    // Ed25519 can sign a message of zero bytes, so an empty file with the right signature is
    // valid. It needs its own case because mmap refuses a length of zero.
    EXPECT_TRUE(verifyEd25519File(write("empty", {}), keys.sign({}), keys.publicText()));
    EXPECT_FALSE(verifyEd25519File(dir.filePath("missing"), signature, keys.publicText()));

    // Only a key that decodes to a point of the curve is usable.
    const QString zeros = QString::fromLatin1(QByteArray(32, '\0').toBase64());
    // Proper base64, but 31 bytes where an Ed25519 public key has 32, so decoding alone isn't
    // enough to accept a key.
    const QString tooShort = QString::fromLatin1(QByteArray(31, '\x11').toBase64());
    EXPECT_TRUE(isUsableEd25519PublicKey(keys.publicText()));
    for (const QString& key : {QString(), QStringLiteral("   "), QStringLiteral("***"), tooShort, zeros})
        EXPECT_FALSE(isUsableEd25519PublicKey(key)) << key.toStdString();
}

// The file name in the URL path comes first, in any letter case, and the MIME type helps where the
// path has no telling suffix, as in download?id=7. The query isn't part of the name:
// HLV_Zizer.deb?x=.tar.gz is a Debian package. A .zip matches neither kind and stays unknown.
TEST(Appcast, TellsTheTwoLinuxPackageKindsApart) {
    const struct {
        const char* url;
        const char* type;
        PackageKind expected;
    } cases[] = {
        {"https://u/HLV_Zizer_1.2.0_amd64.deb", "application/octet-stream", PackageKind::debian},
        {"https://u/download?id=7", "application/vnd.debian.binary-package", PackageKind::debian},
        {"https://u/HLV_Zizer-1.2.0-Linux.tar.gz", "application/octet-stream", PackageKind::archive},
        {"https://u/HLV_Zizer.TGZ", "", PackageKind::archive},
        {"https://u/download?id=8", "application/gzip", PackageKind::archive},
        {"https://u/HLV_Zizer.deb?x=.tar.gz", "", PackageKind::debian},
        {"https://u/HLV_Zizer.zip", "application/zip", PackageKind::unknown},
    };
    for (const auto& c : cases) {
        // The item is written out here because item() fixes the type to application/octet-stream.
        // It has neither title nor display version, and the size check below shows that a build
        // and an enclosure are enough for an item.
        const QList<AppcastItem> items = parseAppcast(
            feed(QStringLiteral(
                     R"(<item><sparkle:version>6</sparkle:version><enclosure url="%1" type="%2"/></item>)")
                     .arg(QString::fromLatin1(c.url), QString::fromLatin1(c.type))));
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(packageKindOf(items[0]), c.expected) << c.url << " " << c.type;
    }
}

// Serves bodies from a map keyed by the full URL. The URL is noted before the lookup, so `fetched`
// also holds requests that failed, and an empty list proves that nothing was asked for at all.
// Being coroutines, its methods deliver their InstallFailure where the task is awaited.
class MapDownloader : public UpdateDownloader {
public:
    QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes) override {
        fetched.append(url.toString());
        if (!files.contains(url.toString()))
            throw InstallFailure(installMessages::download, QStringLiteral("HTTP 404"));
        const QByteArray body = files.value(url.toString());
        // A body of exactly maxBytes passes; one byte more fails.
        if (body.size() > maxBytes)
            throw InstallFailure(installMessages::tooLarge, QStringLiteral("too large"));
        co_return body;
    }
    QCoro::Task<void> download(QUrl url, qint64 maxBytes, QString path, Progress progress) override {
        // Going through fetch() gives a package download the same 404, size limit and record in
        // `fetched` as the feed. The local QFile is destroyed, and so flushed, before the awaiting
        // caller resumes and reads the path.
        const QByteArray body = co_await fetch(url, maxBytes);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            throw InstallFailure(installMessages::save, file.errorString());
        if (progress)
            progress(body.size(), body.size());
    }
    QMap<QString, QByteArray> files;
    QStringList fetched;
};

// Installs what it is given, or fails as told for the next `failures` installs.
class RecordingInstaller : public UpdateInstaller {
public:
    QCoro::Task<Outcome> install(QString packagePath, AppcastItem) override {
        // The throw comes before anything is recorded, so `installed` lists successful installs
        // alone. The count drops with each failure: with 2, the first two calls fail and the third
        // succeeds.
        if (failures > 0) {
            --failures;
            throw InstallFailure(QStringLiteral("Không được."), QStringLiteral("the installer failed"));
        }
        QFile file(packagePath);
        file.open(QIODevice::ReadOnly);
        // Keeps the content and not the path, since the updater deletes the package after the
        // install and a test could no longer read it.
        installed.append(file.readAll());
        co_return outcome;
    }
    QList<QByteArray> installed;
    Outcome outcome = Outcome::restartNeeded;
    int failures = 0;
};

// An updater for a Linux copy at 1.0.0, build 5, that trusts the host u.example and the fixture's
// own key. `updater` is declared after the parts and the download folder, so it is destroyed
// before them. Of each event just the type is kept, in order of arrival.
struct UpdaterFixture {
    UpdaterFixture() {
        installedVersion->version = {QStringLiteral("1.0.0"), QStringLiteral("5")};
        updater = std::make_unique<AppcastUpdater>(
            AppcastUpdater::Parts{downloader, prompt, installer, installedVersion, control},
            AppcastUpdater::Settings{
                {QStringLiteral("u.example")}, keys.publicText(), QStringLiteral("linux"), downloads.path()});
        QObject::connect(updater.get(), &UpdateFramework::event, updater.get(), [this](const QVariantMap& e) {
            events.append(e.value(QStringLiteral("type")).toString());
        });
        runTask(updater->setFeedUrl(QStringLiteral("https://u.example/feed")));
    }
    // Offers build 6, one above the installed 5. The signature is passed in and not computed from
    // the package, so that a test can pair a package with the signature of other bytes.
    void publish(const QByteArray& package, const QString& signature) {
        downloader->files[QStringLiteral("https://u.example/feed")] =
            feed(item("6", "1.1.0", "https://u.example/HLV_Zizer-1.1.0.tar.gz", signature));
        downloader->files[QStringLiteral("https://u.example/HLV_Zizer-1.1.0.tar.gz")] = package;
    }
    // Starts a foreground check and answers the update window once it shows.
    void checkAndAnswer(void (UpdateWindowController::*choice)()) {
        // The check can't be run to its end here: it waits for the answer that is given below. An
        // ASSERT that fails leaves this helper but not the calling test, which goes on to its own
        // expectations.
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
    std::shared_ptr<fakes::FixedVersionReader> installedVersion =
        std::make_shared<fakes::FixedVersionReader>();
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
    // Now the installed build equals the published one, 6, and an equal build is no update.
    f.installedVersion->version = {QStringLiteral("1.1.0"), QStringLiteral("6")};
    runTask(f.updater->checkForUpdates(true));
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "update-not-available"}));

    f.events.clear();
    f.downloader->files[QStringLiteral("https://u.example/feed")] = "<html>oops";
    runTask(f.updater->checkForUpdates(true));
    EXPECT_EQ(f.events, (QStringList{"checking-for-update", "error"}));

    // A feed outside the allow-list, or over plain http, is never fetched.
    f.events.clear();
    // The earlier checks did fetch the feed, so the record has to be emptied for the expectation
    // below to mean something. Setting a refused URL raises no error by itself; the check that
    // follows reports it.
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
    // The signature is genuine and made with the right key, but for other bytes, so nothing except
    // the comparison with the downloaded content can reject the package.
    tampered.publish("tampered package", tampered.keys.sign("original package"));
    auto check = tampered.updater->checkForUpdates(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tampered.prompt->isVisible(); }, 5000));
    tampered.prompt->install();
    // A failed install leaves the check open with the reason in the window, so checkAndAnswer()
    // would wait for an end that doesn't come. The test waits for the failure text and has to
    // dismiss the window before it can run the task out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tampered.prompt->failure().isEmpty(); }, 5000));
    EXPECT_TRUE(tampered.installer->installed.isEmpty());
    EXPECT_EQ(tampered.events.last(), QStringLiteral("error"));
    EXPECT_FALSE(tampered.events.contains(QStringLiteral("update-downloaded")));
    EXPECT_EQ(tampered.prompt->failure(), installMessages::badSignature);
    EXPECT_FALSE(tampered.prompt->isInstalling());
    EXPECT_TRUE(QDir(tampered.downloads.path()).isEmpty()) << "nothing unverified is kept";
    tampered.prompt->dismiss();
    runTask(std::move(check));

    UpdaterFixture good;
    good.publish("original package", good.keys.sign("original package"));
    good.checkAndAnswer(&UpdateWindowController::install);
    EXPECT_EQ(good.installer->installed, QList<QByteArray>{"original package"});
    // "update-downloaded" comes after the signature has been verified, as its absence in the
    // tampered case shows, and the restart follows from the installer's restartNeeded outcome.
    EXPECT_EQ(good.events, (QStringList{"checking-for-update", "update-available", "update-downloaded",
                                        "before-quit-for-update"}));
    EXPECT_EQ(good.control->restarts, 1);
    EXPECT_TRUE(QDir(good.downloads.path()).isEmpty()) << "an installed package is removed";
}

TEST(AppcastUpdater, AFailedInstallCanBeTriedAgainOrClosedWithoutLeaving) {
    UpdaterFixture f;
    f.publish("pkg", f.keys.sign("pkg"));
    // Enough for the first attempt and the retry; the check at the end of the test then meets an
    // installer that works.
    f.installer->failures = 2;
    auto check = f.updater->checkForUpdates(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.prompt->isVisible(); }, 5000));
    f.prompt->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.prompt->failure().isEmpty(); }, 5000));
    EXPECT_EQ(f.prompt->failure(), QStringLiteral("Không được."));
    EXPECT_FALSE(f.prompt->isInstalling());
    EXPECT_TRUE(f.prompt->isVisible());

    // "Thử lại" fails once more; "Đóng" then closes the window and ends the check without declining.
    f.prompt->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.prompt->failure().isEmpty(); }, 5000));
    f.prompt->dismiss();
    runTask(std::move(check));
    EXPECT_FALSE(f.prompt->isVisible());
    // Closing the window after a failure must not count as declining the update, because
    // DesktopUpdaterService ends the application on a declined window while an update is pending.
    // The two "error" events, one per attempt, show that the retry really ran.
    EXPECT_FALSE(f.events.contains(QStringLiteral("updateDismissed")));
    EXPECT_EQ(f.events.count(QStringLiteral("error")), 2);
    EXPECT_EQ(f.control->restarts, 0);

    // The next try from the gate installs.
    f.checkAndAnswer(&UpdateWindowController::install);
    EXPECT_EQ(f.installer->installed, QList<QByteArray>{"pkg"});
    EXPECT_EQ(f.control->restarts, 1);
}

TEST(AppcastUpdater, AForegroundCheckAlwaysAnswersInItsWindow) {
    UpdaterFixture f;
    f.installedVersion->version = {QStringLiteral("1.1.0"), QStringLiteral("6")};
    f.publish("pkg", f.keys.sign("pkg"));
    // With nothing to install the check ends by itself while its message stays on screen, so the
    // task can be run before the window is dismissed.
    runTask(f.updater->checkForUpdates(false));
    EXPECT_TRUE(f.prompt->isVisible());
    EXPECT_EQ(f.prompt->message(), installMessages::upToDate);
    f.prompt->dismiss();
    EXPECT_FALSE(f.prompt->isVisible());

    // With the map empty, the feed request itself fails with the 404 of MapDownloader.
    f.downloader->files.clear();
    runTask(f.updater->checkForUpdates(false));
    EXPECT_EQ(f.prompt->message(), installMessages::checkFailed);
    EXPECT_EQ(f.events.last(), QStringLiteral("error"));
}

TEST(AppcastUpdater, TheWindowsAnswersBecomeOutcomeEvents) {
    UpdaterFixture f;
    f.publish("pkg", f.keys.sign("pkg"));
    // Both answers end the check without an install but must stay distinct events. The second
    // round also shows that a postponed update is offered again by the next check.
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
    // The interval is given in seconds and the timer counts milliseconds: 3600 becomes 3,600,000.
    // Zero stops the timer instead of making it fire continuously.
    EXPECT_EQ(f.updater->scheduleTimer().interval(), 3600 * 1000);
    runTask(f.updater->setScheduledCheckInterval(0));
    EXPECT_FALSE(f.updater->scheduleTimer().isActive());
}

TEST(DesktopUpdateInstaller, TellsHowThisCopyWasInstalled) {
    QTemporaryDir root;
    const QString marker = QString::fromLatin1(DesktopUpdateInstaller::kMarkerFile);
    // An unpacked archive: the marker at its top, the program in bin/.
    QDir().mkpath(root.filePath(QStringLiteral("archive/bin")));
    // Opening for writing creates the marker as an empty file, so its presence and not its content
    // identifies the copy. The programs named in the cases below are never created; locate() works
    // from the path.
    QFile(root.filePath(QStringLiteral("archive/")) + marker).open(QIODevice::WriteOnly);
    // A flat copy: the marker next to the program.
    QDir().mkpath(root.filePath(QStringLiteral("flat")));
    QFile(root.filePath(QStringLiteral("flat/")) + marker).open(QIODevice::WriteOnly);
    using Kind = DesktopUpdateInstaller::Kind;
    // `folder` is the top of the copy and `inside` the program's path relative to it. For
    // archive/bin/HLV_Zizer that is archive and bin/HLV_Zizer: the marker is found one level above
    // bin. Both stay empty for a copy that isn't self-contained.
    const struct {
        QString program;
        Kind kind;
        QString folder;
        QString inside;
    } cases[] = {
        {root.filePath(QStringLiteral("archive/bin/HLV_Zizer")), Kind::selfContained,
         root.filePath(QStringLiteral("archive")), QStringLiteral("bin/HLV_Zizer")},
        {root.filePath(QStringLiteral("flat/HLV_Zizer")), Kind::selfContained,
         root.filePath(QStringLiteral("flat")), QStringLiteral("HLV_Zizer")},
        {QStringLiteral("/usr/bin/env"), Kind::debianPackage, {}, {}},
        {root.filePath(QStringLiteral("build/bin/HLV_Zizer")), Kind::other, {}, {}},
    };
    for (const auto& c : cases) {
        const DesktopUpdateInstaller::Copy copy = DesktopUpdateInstaller::locate(c.program);
        EXPECT_EQ(copy.kind, c.kind) << c.program.toStdString();
        EXPECT_EQ(copy.folder, c.folder) << c.program.toStdString();
        EXPECT_EQ(copy.program, c.inside) << c.program.toStdString();
    }

    // Each kind takes its own package; a copy of another kind takes any.
    AppcastItem deb, archive;
    deb.url = QStringLiteral("https://u/HLV_Zizer_1.2.0_amd64.deb");
    archive.url = QStringLiteral("https://u/HLV_Zizer-1.2.0-Linux.tar.gz");
    const DesktopUpdateInstaller fromDebian({Kind::debianPackage, {}, {}}, nullptr);
    const DesktopUpdateInstaller selfContained({Kind::selfContained, root.path(), {}}, nullptr);
    const DesktopUpdateInstaller other({Kind::other, {}, {}}, nullptr);
    EXPECT_TRUE(fromDebian.accepts(deb));
    EXPECT_FALSE(fromDebian.accepts(archive));
    EXPECT_FALSE(selfContained.accepts(deb));
    EXPECT_TRUE(selfContained.accepts(archive));
    EXPECT_TRUE(other.accepts(deb) && other.accepts(archive));
}

} // namespace
