// The appcast updater against the course simulator's TLS listener, with the real parts: the feed and the
// packages come over https from `localhost` (trusted through the CA the simulator names in its environment
// file) through the NetworkUpdateDownloader, packages are verified with the key the simulator signs them
// with and installed by the DesktopUpdateInstaller into a copy in a temporary folder.
#include "update/AppcastUpdater.h"
#include "update/DesktopUpdateInstaller.h"
#include "update/DesktopUpdaterService.h"
#include "update/NetworkUpdateDownloader.h"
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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace hlv;
using namespace std::chrono_literals;
using hlv::testsupport::LogCapture;

namespace {

using Kind = DesktopUpdateInstaller::Kind;
// publish() uploads the packages under these names and puts them into the feed's addresses. The
// Debian test also expects the downloaded file to carry the second one.
const QString kArchiveName = QStringLiteral("HLV_Zizer-1.2.0-Linux.tar.gz");
const QString kDebName = QStringLiteral("hlv-zizer_1.2.0-7_amd64.deb");

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // A fatal assertion leaves only this helper, not the test that called it; the test goes on
    // with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}
QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file reads as empty, so comparing it with the expected text fails the test without
    // a separate check for existence.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts `folder` first on PATH until the returned undo runs: stand-ins for system programs.
std::function<void()> prependToPath(const QString& folder) {
    const QByteArray previous = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder) + ':' + previous);
    return [previous] { qputenv("PATH", previous); };
}

// A stand-in program: a shell script.
void writeScript(const QString& path, const QByteArray& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    // Without the execute bit the search along PATH would pass over the script and find the
    // system's program.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The simulator and the parsed configuration are shared by the whole suite; the folder, the
// window, the fakes and the recorded events belong to one test. A test first sets the fields and
// publishes packages, then calls makeUpdater(), which builds the real parts from those fields, and
// then runs a check. Tests that loop over cases must put the fields back themselves.
class AppcastOverTls : public testsupport::SharedSimTest {
public: // the case tables of the tests arrange through a reference to the fixture
    static void SetUpTestSuite() {
        SharedSimTest::SetUpTestSuite();
        // Filled before the first fixture object exists, because the `key` member reads the
        // configuration while the fixture is being constructed.
        s_config = AppConfig::parse(sim().environment());
        ASSERT_FALSE(s_config.tls.extraCaFile.isEmpty()) << "the simulator names its CA";
        // The trust holds for the whole process. If no certificate were added, the https requests
        // of this suite would fail for a reason that has nothing to do with the tests.
        ASSERT_GE(trustExtraCertificateAuthorities(s_config.tls.extraCaFile), 1);
    }
    void SetUp() override {
        SharedSimTest::SetUp();
        sim().reset();
        // Build 6 is installed and publish() offers build 7, so a published release counts as
        // newer unless a test says otherwise.
        installedVersion->version = {QStringLiteral("1.1.0"), QStringLiteral("6")};
        freshCopy();
    }
    // The running copy: an unpacked archive the user can write, the program in bin/.
    void freshCopy() {
        // Removed first, because the case table calls this again in the same temporary folder and
        // a file from the case before could pass for an old or a new one.
        QDir(installFolder()).removeRecursively();
        QDir().mkpath(installFolder() + QStringLiteral("/bin"));
        // The marker is an empty file. The "incomplete tree" case packs an archive without it and
        // expects the install to be refused.
        writeFile(installFolder() + u'/' + QLatin1String(DesktopUpdateInstaller::kMarkerFile), {});
        writeFile(installFolder() + QStringLiteral("/bin/HLV_Zizer"), "old program");
        writeFile(installFolder() + QStringLiteral("/version.txt"), "1.1.0");
        // The program's path is relative to the copy's folder.
        copy = {Kind::selfContained, installFolder(), QStringLiteral("bin/HLV_Zizer")};
        // In the order of the struct: 10 s to connect, 10 s idle, 20 s for a feed, 60 s for a
        // package, 5 redirects. Setting them here also takes back what the previous case of a
        // table changed.
        limits = {10s, 10s, 20s, 60s, 5};
    }
    void TearDown() override {
        // A check still waiting in its window's failure view ends.
        if (prompt->isVisible())
            prompt->dismiss();
        SharedSimTest::TearDown();
    }

    // The updater over the real parts, as the fixture's fields now say.
    void makeUpdater() {
        // The fields are read here, so a test changes the copy, key, limits or window before this
        // call. The fakes are shared pointers, and what is set on them later still counts.
        auto installer = std::make_shared<DesktopUpdateInstaller>(copy, opener, installerOptions);
        updater = std::make_shared<AppcastUpdater>(
            AppcastUpdater::Parts{std::make_shared<NetworkUpdateDownloader>(config().allowedHosts, limits),
                                  prompt, installer, installedVersion, control},
            AppcastUpdater::Settings{config().allowedHosts, key, QStringLiteral("linux"), downloads()});
        // Cleared before the new updater is connected, so the list starts with the first event of
        // this updater. Only the type names are kept, in the order they came.
        events.clear();
        QObject::connect(updater.get(), &UpdateFramework::event, updater.get(), [this](const QVariantMap& e) {
            events.append(e.value(QStringLiteral("type")).toString());
        });
        runTask(updater->setFeedUrl(config().linuxFeedUrl));
    }

    static const DesktopUpdateConfig& config() { return s_config.desktopUpdate; }
    QString installFolder() const { return root.filePath(QStringLiteral("HLV_Zizer")); }
    QString downloads() const { return root.filePath(QStringLiteral("downloads")); }
    QStringList downloadedFiles() const {
        // Hidden files are listed too, so a partial download under a dot name would not go
        // unnoticed.
        return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A self-contained copy of version `version` as the archive holds it (one top folder).
    QByteArray packedCopy(const QByteArray& version, bool withMarker = true) {
        const QString top = root.filePath(QStringLiteral("pack/hlv-zizer-") + QString::fromLatin1(version));
        // Emptied first, so the archive holds the files of this call alone, and no marker is left
        // from an earlier one when `withMarker` is false.
        QDir(root.filePath(QStringLiteral("pack"))).removeRecursively();
        QDir().mkpath(top + QStringLiteral("/bin"));
        if (withMarker)
            writeFile(top + u'/' + QLatin1String(DesktopUpdateInstaller::kMarkerFile), {});
        writeFile(top + QStringLiteral("/bin/HLV_Zizer"), "program " + version);
        writeFile(top + QStringLiteral("/version.txt"), version);
        const QString package = root.filePath(QStringLiteral("package.tar.gz"));
        EXPECT_EQ(QProcess::execute(QStringLiteral("tar"),
                                    {QStringLiteral("-czf"), package, QStringLiteral("-C"),
                                     root.filePath(QStringLiteral("pack")), QFileInfo(top).fileName()}),
                  0);
        // With -C the names inside start at the top folder: for 1.2.0 the program is
        // hlv-zizer-1.2.0/bin/HLV_Zizer.
        return readFile(package);
    }
    // Publishes 1.2.0 (build 7) for Linux as both kinds of package; the simulator serves and signs each.
    // `archiveRelease` adds to or overrides the archive's release fields.
    void publish(const QByteArray& archive, const QByteArray& deb = "deb package bytes",
                 const QJsonObject& archiveRelease = {}) {
        sim().control("PUT", QStringLiteral("packages/") + kArchiveName, archive, "application/octet-stream");
        sim().control("PUT", QStringLiteral("packages/") + kDebName, deb, "application/octet-stream");
        QJsonObject archiveItem{{"version", "7"},
                                {"shortVersionString", "1.2.0"},
                                {"url", QStringLiteral("/downloads/") + kArchiveName},
                                {"type", "application/gzip"},
                                {"description", QStringLiteral("<p>Sửa lỗi</p>")}};
        // insert() replaces a value under the same key: `url` overrides the address set above,
        // while `edSignature`, which is not set above, is added.
        for (auto it = archiveRelease.begin(); it != archiveRelease.end(); ++it)
            archiveItem.insert(it.key(), it.value());
        // Both items carry the same version and build, so the version cannot decide which of them
        // a copy takes; that has to come from the package type and the kind of copy.
        const QJsonArray releases{archiveItem,
                                  QJsonObject{{"version", "7"},
                                              {"shortVersionString", "1.2.0"},
                                              {"url", QStringLiteral("/downloads/") + kDebName},
                                              {"type", "application/vnd.debian.binary-package"}}};
        sim().control("PUT", QStringLiteral("appcast/linux"), QJsonDocument(releases).toJson(),
                      "application/json");
    }
    void faultOnPackages(QJsonObject rule) {
        // The rule matches package downloads alone, so the feed is still answered normally and the
        // offer appears before the fault strikes.
        rule.insert("method", "GET");
        rule.insert("path", "/downloads/.*");
        sim().addFault(rule);
    }
    // A foreground check answered with "Cài đặt"; returns once the install succeeded or failed.
    QCoro::Task<void> startInstall() {
        // The check runs up to its first wait as soon as it is called, and the event loop inside
        // qWaitFor carries it on until the offer is open. The task is handed back still running,
        // so the caller has to keep it and finish it with runTask().
        auto check = updater->checkForUpdates(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 20000));
        prompt->install();
        return check;
    }
    bool waitForFailureView() {
        // Both conditions together mean that the buttons accept an answer again: while an install
        // runs, the controller ignores them.
        return QTest::qWaitFor([&] { return !prompt->failure().isEmpty() && !prompt->isInstalling(); },
                               60000);
    }
    void expectOldCopyUntouched() {
        EXPECT_EQ(readFile(installFolder() + QStringLiteral("/version.txt")), QByteArray("1.1.0"));
        EXPECT_EQ(readFile(installFolder() + QStringLiteral("/bin/HLV_Zizer")), QByteArray("old program"));
        // This path lies beside the copy's folder, not in it: HLV_Zizer.update. It must be gone
        // after a failure as well as after a success.
        EXPECT_FALSE(QFileInfo::exists(installFolder() + QStringLiteral(".update")));
        EXPECT_EQ(control->restarts, 0);
    }

    static inline AppConfig s_config;
    QTemporaryDir root;
    DesktopUpdateInstaller::Copy copy;
    DesktopUpdateInstaller::Options installerOptions;
    NetworkUpdateDownloader::Limits limits;
    // Starts as the key the simulator signs with; a test that empties it must do so before
    // makeUpdater().
    QString key = config().edPublicKey;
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
    // One updater serves all three cases, so this also shows that each check reads the feed anew
    // and keeps nothing of the last answer.
    makeUpdater();
    for (const auto& c : cases) {
        // `version` is the build number and `shortVersionString` the one people read. Against the
        // installed 1.1.0 (6), build 7 is newer, 6 is the same and 5 is older.
        const QJsonArray releases{QJsonObject{{"version", QString::number(c.build)},
                                              {"shortVersionString", QString::fromLatin1(c.version)},
                                              {"url", QStringLiteral("/downloads/HLV_Zizer.tar.gz")}}};
        sim().control("PUT", QStringLiteral("appcast/linux"), QJsonDocument(releases).toJson(),
                      "application/json");
        events.clear();
        runTask(updater->checkForUpdates(true));
        // The whole list is compared, so an extra event, such as an error after the result, would
        // fail the case.
        EXPECT_EQ(events, (QStringList{"checking-for-update", QString::fromLatin1(c.expected)})) << c.version;
    }
}

TEST_F(AppcastOverTls, AMalformedFeedIsAnErrorAndTheServiceStaysUsable) {
    publish(packedCopy("1.2.0"));
    // The status is 200 and the XML stops in the middle of an element, so the failure has to come
    // from reading the feed and not from the download.
    sim().addFault({{"method", "GET"},
                    {"path", ".*/desktop/updates/linux"},
                    {"action", "status"},
                    {"status", 200},
                    {"contentType", "application/rss+xml"},
                    {"body", "<rss><channel><item><title>cut short"}});
    makeUpdater();

    // The service as `make run` builds it on Linux, over this updater.
    DesktopUpdaterService service(config(), std::make_shared<DesktopUpdateEngineAdapter>(updater), control,
                                  {HostPlatform::linuxDesktop, std::chrono::milliseconds(0)});
    // Installed before initialize(), because the lines looked for below are written during that
    // call.
    LogCapture log;
    // Initializing makes a background check of its own, so by the time this returns the malformed
    // feed has been read and reported.
    runTask(service.initialize());
    EXPECT_FALSE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: disabled")));
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("DesktopUpdaterService: check (app-open, inBackground: true)")));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("DesktopUpdaterService: error: ")));
    EXPECT_EQ(events.last(), QStringLiteral("error"));
    // An error in a background check leaves no update pending and neither ends the program nor
    // closes its window.
    EXPECT_FALSE(service.updatePending());
    EXPECT_TRUE(control->exitCodes.isEmpty());
    EXPECT_EQ(control->closeRequests, 0);

    // The next check reads the repaired feed.
    runTask(service.check(true, QStringLiteral("dashboard")));
    EXPECT_EQ(events.last(), QStringLiteral("update-available"));
    EXPECT_TRUE(service.updatePending());
}

TEST_F(AppcastOverTls, ABuildWithoutAKeyRunsWithoutTheGate) {
    // A real update is on offer, so an empty event list shows that nobody looked, not that there
    // was nothing to find.
    publish(packedCopy("1.2.0"));
    makeUpdater();
    DesktopUpdateConfig keyless = config();
    // Only the service's configuration loses the key; the updater below still has one. What stops
    // the checks is therefore the service.
    keyless.edPublicKey.clear();
    DesktopUpdaterService service(keyless, std::make_shared<DesktopUpdateEngineAdapter>(updater), control,
                                  {HostPlatform::linuxDesktop, std::chrono::milliseconds(0)});
    LogCapture log;
    runTask(service.initialize());
    runTask(service.check(true, QStringLiteral("dashboard")));
    // The exact list holds one line for two calls: the later check() does nothing and logs nothing
    // either.
    EXPECT_EQ(LogCapture::lines(),
              QStringList{
                  QStringLiteral("DesktopUpdaterService: disabled (invalid or missing Linux feed/config)")});
    EXPECT_TRUE(events.isEmpty()) << "the feed is never read";
    EXPECT_FALSE(service.updatePending());
}

// Every way an install can fail after "Cài đặt" ends in the window's failure view, with its reason and both
// buttons working; the download is gone and the running copy untouched.
TEST_F(AppcastOverTls, EveryInstallFailureEndsInTheFailureView) {
    // Only the unpack time-out case puts this folder on PATH; the others run the system's tar.
    const QString standIns = root.filePath(QStringLiteral("stand-ins"));
    QDir().mkpath(standIns);
    struct Case {
        const char* name;
        std::function<std::function<void()>(AppcastOverTls&)> arrange; // returns what undoes it, if anything
        QString message;
    };
    const Case cases[] = {
        {"no key",
         [](AppcastOverTls& t) {
             t.key.clear();
             return std::function<void()>();
         },
         installMessages::noKey},
        {"unsigned item",
         [](AppcastOverTls& t) {
             // The empty signature replaces the one the simulator would give, so the feed is read
             // and the offer appears, but the install is refused.
             t.publish(t.packedCopy("1.2.0"), "deb", {{"edSignature", ""}});
             return std::function<void()>();
         },
         installMessages::notSigned},
        {"refused host",
         [](AppcastOverTls& t) {
             // The downloader refuses such an address before it makes a request, so no server has
             // to exist there.
             t.publish(t.packedCopy("1.2.0"), "deb",
                       {{"url", "https://downloads.elsewhere.example/HLV_Zizer-1.2.0-Linux.tar.gz"}});
             return std::function<void()>();
         },
         installMessages::refusedAddress},
        {"redirect outside the allow-list",
         [](AppcastOverTls& t) {
             // The package's own address is allowed here and only the target of the redirect is
             // not, which exercises the check in the downloader's redirect handler.
             t.faultOnPackages(
                 {{"action", "redirect"},
                  {"location", "https://downloads.elsewhere.example/HLV_Zizer-1.2.0-Linux.tar.gz"}});
             return std::function<void()>();
         },
         installMessages::refusedAddress},
        {"HTTP 500",
         [](AppcastOverTls& t) {
             t.faultOnPackages({{"action", "status"}, {"status", 500}});
             return std::function<void()>();
         },
         installMessages::download},
        {"stall",
         [](AppcastOverTls& t) {
             // The pieces come 10 s apart, far beyond the 300 ms allowed between two of them,
             // while the 60 s deadline is still a long way off.
             t.limits.idleTimeout = 300ms;
             t.faultOnPackages({{"action", "trickle"}, {"bytes", 2}, {"pieceMs", 10000}});
             return std::function<void()>();
         },
         installMessages::download},
        {"overall deadline",
         [](AppcastOverTls& t) {
             // Every byte comes well within the idle time-out; the whole would take seconds.
             t.limits.packageDeadline = 500ms;
             // 100 pieces at 40 ms take about 4 s. No gap comes near the idle limit of 10 s, so it
             // must be the 500 ms deadline that ends the download.
             t.faultOnPackages({{"action", "trickle"}, {"bytes", 100}, {"pieceMs", 40}});
             return std::function<void()>();
         },
         installMessages::download},
        {"dropped connection",
         [](AppcastOverTls& t) {
             // The simulator promises 1 KiB, then drops the connection.
             t.publish(t.packedCopy("1.2.0"), "deb", {{"length", 4096}});
             t.faultOnPackages({{"action", "close"}});
             return std::function<void()>();
         },
         installMessages::download},
        {"larger than the feed says",
         [](AppcastOverTls& t) {
             // The 1 MiB answer is chunked and so announces no length. The downloader cannot
             // refuse it by its headers and has to notice while counting the pieces.
             t.faultOnPackages({{"action", "oversize"}, {"bytes", 1 << 20}, {"chunked", true}});
             return std::function<void()>();
         },
         installMessages::tooLarge},
        {"full disk",
         [](AppcastOverTls& t) {
             // Files of this process may not grow past 256 KiB (SIGXFSZ ignored: writes fail with EFBIG).
             t.publish(t.packedCopy("1.2.0"), "deb", {{"length", 4 << 20}});
             t.faultOnPackages({{"action", "oversize"}, {"bytes", 2 << 20}});
             rlimit previous{};
             getrlimit(RLIMIT_FSIZE, &previous);
             rlimit small = previous;
             // Only the soft limit is lowered; a process may raise that again up to the hard limit
             // without privileges, which the undo relies on.
             small.rlim_cur = 256 * 1024;
             // By default this signal ends the process, and the test program with it, before the
             // write could return an error.
             const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
             EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
             return std::function<void()>([previous, previousHandler] {
                 setrlimit(RLIMIT_FSIZE, &previous);
                 std::signal(SIGXFSZ, previousHandler);
             });
         },
         installMessages::save},
        {"not an archive",
         [](AppcastOverTls& t) {
             // 4096 random bytes, filled as 1024 words of 32 bits. The simulator signs them like
             // any package, so the signature is good and the failure comes from unpacking.
             QByteArray noise(4096, Qt::Uninitialized);
             QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()),
                                                   noise.size() / 4);
             t.publish(noise);
             return std::function<void()>();
         },
         installMessages::unpack},
        {"incomplete tree",
         [](AppcastOverTls& t) {
             t.publish(t.packedCopy("1.2.0", /*withMarker=*/false));
             return std::function<void()>();
         },
         installMessages::unpack},
        {"unpack time-out",
         [standIns](AppcastOverTls& t) {
             // A tar that never ends: it waits to read a pipe nobody writes.
             const QString fifo = standIns + QStringLiteral("/never");
             // mkfifo() fails when the name already exists.
             QFile::remove(fifo);
             EXPECT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             // Opening a pipe for reading blocks until somebody opens it for writing. With exec,
             // cat takes over the shell's process, so killing the started program ends the wait
             // and leaves no child behind.
             writeScript(standIns + QStringLiteral("/tar"), "exec cat '" + QFile::encodeName(fifo) + "'\n");
             t.installerOptions.unpackTimeout = 300ms;
             // The real tar has already packed this case's archive: the loop publishes before it
             // calls arrange.
             auto undo = prependToPath(standIns);
             return std::function<void()>([undo, standIns] {
                 undo();
                 QFile::remove(standIns + QStringLiteral("/tar"));
             });
         },
         installMessages::unpack},
        {"no opener",
         [](AppcastOverTls& t) {
             // A copy of this kind has no folder to replace, so the install depends on the opener,
             // which is told to report failure.
             t.copy = {Kind::other, {}, {}};
             t.opener->result = false;
             return std::function<void()>();
         },
         installMessages::noOpener},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From here to publish() everything an earlier case may have changed is set back: faults,
        // files, limits, window, opener, key and installer options.
        sim().reset();
        freshCopy();
        control->restarts = 0;
        prompt = std::make_shared<UpdateWindowController>();
        opener->result = true;
        key = config().edPublicKey;
        installerOptions = {};
        publish(packedCopy("1.2.0"));
        // Runs after the normal publish(), so a case can put its own package or feed over it, and
        // before makeUpdater(), which reads the fields a case changes.
        const std::function<void()> undo = c.arrange(*this);
        makeUpdater();

        auto check = startInstall();
        const bool failed = waitForFailureView();
        // Undone before the fatal assertion below: that would leave the test at once, with PATH or
        // the file limit still changed for the tests after it.
        if (undo)
            undo();
        ASSERT_TRUE(failed) << "still installing";
        EXPECT_EQ(prompt->failure(), c.message);
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_FALSE(prompt->isInstalling()) << "both buttons work";
        EXPECT_EQ(events.last(), QStringLiteral("error"));
        EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(u' ').toStdString();
        expectOldCopyUntouched();
        // The opener is the way out for copies that cannot be replaced in place; the other cases
        // must not fall back to it.
        EXPECT_TRUE(opener->opened.isEmpty() || c.message == installMessages::noOpener);

        // "Đóng" closes the window and ends the check; the update is not declined.
        prompt->dismiss();
        runTask(std::move(check));
        EXPECT_FALSE(prompt->isVisible());
        // The controller turns a dismissal in the failure view into `closed`, so no refusal is
        // reported and the update can be offered again.
        EXPECT_FALSE(events.contains(QStringLiteral("updateDismissed")));
    }
}

TEST_F(AppcastOverTls, ASelfContainedCopyTakesTheArchiveAfterARetry) {
    publish(packedCopy("1.2.0"));
    // The fault is good for a single request: the first download gets the 503 and the retry
    // reaches the real package.
    faultOnPackages({{"action", "status"}, {"status", 503}, {"times", 1}});
    makeUpdater();
    auto check = startInstall();
    ASSERT_TRUE(waitForFailureView());
    expectOldCopyUntouched();

    // "Thử lại".
    prompt->install();
    runTask(std::move(check));
    // The retry goes on within the same check, so "checking-for-update" and "update-available"
    // appear once, and the error stands between them and the finished download.
    EXPECT_EQ(events, (QStringList{"checking-for-update", "update-available", "error", "update-downloaded",
                                   "before-quit-for-update"}));
    EXPECT_EQ(readFile(installFolder() + QStringLiteral("/version.txt")), QByteArray("1.2.0"));
    EXPECT_EQ(readFile(installFolder() + QStringLiteral("/bin/HLV_Zizer")), QByteArray("program 1.2.0"));
    EXPECT_FALSE(QFileInfo::exists(installFolder() + QStringLiteral(".update"))) << "the old copy is gone";
    EXPECT_TRUE(downloadedFiles().isEmpty());
    EXPECT_EQ(control->restarts, 1);
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(AppcastOverTls, ATamperedPackageIsNeverInstalled) {
    const QByteArray archive = packedCopy("1.2.0");
    publish(archive);
    // Uploaded after publish() under the same name, so this marked upload is the one the feed's
    // address leads to.
    sim().control("PUT", QStringLiteral("packages/") + kArchiveName + QStringLiteral("?tampered=1"), archive,
                  "application/octet-stream");
    makeUpdater();
    auto check = startInstall();
    ASSERT_TRUE(waitForFailureView());
    EXPECT_EQ(prompt->failure(), installMessages::badSignature);
    // The event must be missing because a package counts as downloaded only once its signature has
    // been verified.
    EXPECT_FALSE(events.contains(QStringLiteral("update-downloaded")));
    EXPECT_TRUE(downloadedFiles().isEmpty());
    expectOldCopyUntouched();
    prompt->dismiss();
    runTask(std::move(check));
}

// A copy installed from the Debian package takes the .deb, through pkexec apt-get (a stand-in here that
// records what it was given and ends with a chosen status).
TEST_F(AppcastOverTls, ACopyFromTheDebianPackageInstallsTheDebThroughThePackageManager) {
    const QString standIns = root.filePath(QStringLiteral("stand-ins"));
    QDir().mkpath(standIns);
    // The destructor restores PATH even when a fatal assertion leaves the test in the middle of a
    // case.
    const struct Undo {
        std::function<void()> undo;
        ~Undo() { undo(); }
    } path{prependToPath(standIns)};
    const QString debPath = QDir(downloads()).filePath(kDebName);
    const QByteArray deb = "the new version as a Debian package";
    const struct {
        int status;
        bool restarts;
        bool kept;
        QString message;
    } cases[] = {
        {0, true, false, {}},
        {126, false, true, installMessages::installByHand + debPath}, // the student cancelled the prompt
        {127, false, true, installMessages::installByHand + debPath}, // no prompt could be shown
        {100, false, false, installMessages::packageManager},         // apt-get failed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Writes its arguments one to a line and copies the fourth, which is the package after
        // apt-get, install and -y. The copy is needed because the download itself may be deleted
        // before the test can look at it.
        writeScript(standIns + QStringLiteral("/pkexec"),
                    "printf '%s\\n' \"$@\" > '" + QFile::encodeName(standIns) + "/args'\n" + "cp \"$4\" '" +
                        QFile::encodeName(standIns) + "/package'\n" + "exit " + QByteArray::number(c.status) +
                        "\n");
        control->restarts = 0;
        prompt = std::make_shared<UpdateWindowController>();
        // No folder or program path is set: the package manager replaces the files, not the
        // installer.
        copy = {Kind::debianPackage, {}, {}};
        publish(packedCopy("1.2.0"), deb);
        makeUpdater();
        auto check = startInstall();
        if (c.restarts) {
            runTask(std::move(check));
            EXPECT_EQ(control->restarts, 1);
            EXPECT_EQ(events.last(), QStringLiteral("before-quit-for-update"));
        } else {
            ASSERT_TRUE(waitForFailureView());
            EXPECT_EQ(prompt->failure(), c.message);
            EXPECT_EQ(control->restarts, 0);
            prompt->dismiss();
            runTask(std::move(check));
        }
        // The full list is compared, so an added option or a different path would show. The script
        // overwrites its record in each case.
        EXPECT_EQ(
            QString::fromUtf8(readFile(standIns + QStringLiteral("/args"))).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{"apt-get", "install", "-y", debPath}));
        EXPECT_EQ(readFile(standIns + QStringLiteral("/package")), deb) << "the verified package";
        EXPECT_EQ(QFileInfo::exists(debPath), c.kept);
        if (c.kept)
            EXPECT_EQ(readFile(debPath), deb);
    }
}

TEST(TlsTrust, RefusesAFileWithoutCertificates) {
    // A plain test without the fixture, since no simulator is needed to read a file.
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.pem"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The frame lines look like a certificate but the text between them is not one, so the file
    // can be read and yields no certificate.
    file.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    // Closed so that the text is on disk before the function under test opens the file by its
    // path.
    file.close();
    for (const QString& path : {garbage, dir.filePath(QStringLiteral("missing.pem"))})
        EXPECT_THROW(trustExtraCertificateAuthorities(path), std::runtime_error) << path.toStdString();
}

} // namespace
