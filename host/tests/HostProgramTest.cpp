#include "testsupport/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Outcome {
    QProcess::ExitStatus status;
    int exitCode;
    QString out;
    QString err;
};

// Runs the program without a display, so that any attempt to open a window would fail.
Outcome runHost(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("HLV_ZIZER_ENVIRONMENT"));
    // No session bus: a program started by another test on the shared bus must not take these starts over.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HLV_ZIZER_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus(), process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(HostProgram, HelpAndVersionNeedNoWindow) {
    struct Case {
        QString option;
        QString printed;
    };
    const Case cases[] = {
        {QStringLiteral("--version"), QStringLiteral("1.0.0")},
        {QStringLiteral("-v"), QStringLiteral("1.0.0")},
        {QStringLiteral("--help"), QStringLiteral("--environment")},
        {QStringLiteral("-h"), QStringLiteral("--environment")},
        // With Qt's own options: the program must not go on to open a window.
        {QStringLiteral("--help-all"), QStringLiteral("--environment")},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runHost({c.option});
        EXPECT_EQ(outcome.status, QProcess::NormalExit) << c.option.toStdString();
        EXPECT_EQ(outcome.exitCode, 0) << c.option.toStdString() << ": " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(c.printed))
            << c.option.toStdString() << ": " << outcome.out.toStdString();
    }
}

TEST(HostProgram, AnUnusableEnvironmentFileStopsTheStart) {
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"hlv\": ");
    }
    const QString missing = dir.filePath(QStringLiteral("missing.json"));

    for (const QString& file : {broken, missing}) {
        const Outcome flag = runHost({QStringLiteral("--environment"), file});
        EXPECT_EQ(flag.exitCode, 2);
        EXPECT_TRUE(flag.err.contains(file)) << flag.err.toStdString();
    }

    QProcessEnvironment env;
    env.insert(QStringLiteral("HLV_ZIZER_ENVIRONMENT"), missing);
    const Outcome fromEnv = runHost({}, env);
    EXPECT_EQ(fromEnv.exitCode, 2);
    EXPECT_TRUE(fromEnv.err.contains(missing)) << fromEnv.err.toStdString();
}

// A start that fails inside the application (here the configuration's API address is not an http(s) one)
// ends the program with status 1 and the reason, instead of leaving it running without a window.
TEST(HostProgram, AFailedStartEndsTheProgram) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ftp.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"hlv": {"apiBaseUrl": "ftp://x"}})");
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    const Outcome outcome = runHost({QStringLiteral("--environment"), file}, env);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("could not start"))) << outcome.err.toStdString();
}

} // namespace
