#pragma once

// What the player benchmarks share about their process: a virtual display when there is none, and the
// simulator's media from the build folder.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace hlv::bench {

// Starts the benchmark again inside a virtual display when there is none.
inline int relaunchUnderXvfb(int argc, char** argv) {
    QStringList command = {QStringLiteral("dbus-run-session"),
                           QStringLiteral("--"),
                           QStringLiteral("xvfb-run"),
                           QStringLiteral("-a"),
                           QStringLiteral("-s"),
                           QStringLiteral("-screen 0 1280x720x24")};
    for (int i = 0; i < argc; ++i)
        command << QString::fromLocal8Bit(argv[i]);
    QCoreApplication app(argc, argv);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(command.takeFirst(), command);
    child.waitForFinished(-1);
    return child.exitCode();
}

// Points the simulator at the build folder's media when HLV_SIM_MEDIA is not set.
inline void useBuildSimMedia(const char* argv0) {
    if (qEnvironmentVariableIsEmpty("HLV_SIM_MEDIA"))
        qputenv("HLV_SIM_MEDIA",
                QDir(QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath() + "/../sim-media")
                    .absolutePath()
                    .toLocal8Bit());
}

} // namespace hlv::bench
