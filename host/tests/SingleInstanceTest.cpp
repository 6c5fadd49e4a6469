// One instance per user session, with two real starts of the program on a private session bus.
#include "host/SingleInstance.h"
#include "testsupport/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

namespace {

using hlv::host::SingleInstance;

// A session bus of the test's own, ended with the test.
class PrivateBus {
public:
    // --nofork keeps the daemon a direct child, so the destructor can end it, and
    // --print-address=1 makes it write its address to standard output, where one line is read.
    // When the start or the read times out after 10 s the address stays empty, which each test
    // asserts against before it connects.
    PrivateBus() {
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Waits up to 5 s for the daemon to end by itself, because a QProcess destroyed while its
    // program still runs kills it.
    ~PrivateBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// Settings that keep the program on this machine: a service on a closed loopback port, no update checks,
// and throw-away home folders.
QProcessEnvironment programEnvironment(const QTemporaryDir& home, const QString& busAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // Both starts must see the same bus for the second to find the first, and a bus other than the
    // desktop's, where a program in daily use could already own the name.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.remove(QStringLiteral("HLV_ZIZER_ENVIRONMENT"));
    return env;
}

QString writeLoopbackEnvironment(const QTemporaryDir& home) {
    const QString path = home.filePath(QStringLiteral("environment.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(
            R"({"hlv": {"apiBaseUrl": "http://127.0.0.1:9/halvenor/api", "webBaseUrl": "http://127.0.0.1:9"},
                      "desktopUpdate": {"enabled": false}, "mobileUpdate": {"enabled": false}})");
    return path;
}

TEST(SingleInstance, ASecondStartRaisesTheRunningWindowAndEnds) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection probe =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("single-instance-probe"));
    ASSERT_TRUE(probe.isConnected());

    // Declared before the processes, so it is destroyed after them and its folders outlast both
    // programs.
    QTemporaryDir home;
    const QString environment = writeLoopbackEnvironment(home);
    QProcess first;
    first.setProcessEnvironment(programEnvironment(home, bus.address()));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(HLV_ZIZER_BINARY), {QStringLiteral("--environment"), environment});
    ASSERT_TRUE(first.waitForStarted());
    // The registered name is the sign that the first start has claimed its role. Starting the
    // second one earlier could let it win the name instead.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return probe.interface()->isServiceRegistered(QString::fromLatin1(SingleInstance::kServiceName));
        },
        30000));

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home, bus.address()));
    second.start(QStringLiteral(HLV_ZIZER_BINARY), {QStringLiteral("--environment"), environment});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));

    // readAll drains the process buffer, so the pieces are gathered: the sentence may arrive split
    // over two reads. Merged channels put it here whichever stream the program logs to.
    QByteArray firstOutput;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            firstOutput += first.readAll();
            return firstOutput.contains("Host: another start asked for the window");
        },
        10000));
    EXPECT_EQ(first.state(), QProcess::Running);
    // The process behind the name is still the first one, so the second start did not take it
    // over.
    EXPECT_EQ(
        qint64(probe.interface()->servicePid(QString::fromLatin1(SingleInstance::kServiceName)).value()),
        first.processId());

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    QDBusConnection::disconnectFromBus(QStringLiteral("single-instance-probe"));
}

// In-process: the owner hears an activation; once the owner gives the name up (as before a self-update
// restart) the next claimant owns it; without a bus nothing is guarded.
TEST(SingleInstance, ClaimActivateReleaseAndNoBus) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Two connections have two unique names on the bus, so one process can play two separate
    // starts.
    QDBusConnection a = QDBusConnection::connectToBus(bus.address(), QStringLiteral("instance-a"));
    QDBusConnection b = QDBusConnection::connectToBus(bus.address(), QStringLiteral("instance-b"));

    SingleInstance owner(a);
    ASSERT_EQ(owner.claim(), SingleInstance::Role::primary);
    QSignalSpy activations(&owner, &SingleInstance::activated);

    // The later start blocks on its call to the owner, which answers from this thread's event loop.
    std::optional<SingleInstance::Role> secondRole;
    std::unique_ptr<QThread> later(QThread::create([&] {
        SingleInstance second(b);
        secondRole = second.claim();
    }));
    later->start();
    // Waiting on the spy runs this thread's event loop, which lets the owner answer. Joining the
    // thread first would leave both sides waiting, and secondRole is read only once the thread has
    // ended.
    EXPECT_TRUE(activations.wait(10000));
    ASSERT_TRUE(later->wait(10000));
    EXPECT_EQ(secondRole, SingleInstance::Role::secondary);

    owner.release();
    EXPECT_FALSE(owner.owned());
    SingleInstance next(b);
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);

    // A name that was never connected gives a disconnected QDBusConnection, so claim has no bus to
    // ask.
    SingleInstance alone(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_EQ(alone.claim(), SingleInstance::Role::unguarded);
}

} // namespace
