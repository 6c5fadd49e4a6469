// Measures the video surface against the standalone mpv player on the same simulator stream, with the same
// headers and the same window size under Xvfb:
//   (a) time from open() to the first video frame our surface draws, against mpv's time to its first frame;
//   (b) CPU time over 15 s of playback, ours against mpv's, with the player's controls shown (the picture
//       shaded as the page shades it, the bottom bar with its gradient, the time pill, the centre buttons;
//       idle) and without them;
//   (c) the same picture in a second window drawing with the first one's OpenGL context (the mini player),
//       against it alone in the first window.
// One run is too noisy to judge on a shared machine, so the runs alternate for HLV_BENCH_ROUNDS rounds (7
// unless set, at least 5), each round in the opposite order to the one before (mpv first, then ours first),
// so that a load that comes and goes weighs on both sides alike; the median ratio is printed with its spread.
// Run by `make bench`; it starts itself under xvfb-run (and dbus-run-session) when there is no display.
#include "app/DisplaySetup.h"
#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/MpvVideoSurface.h"
#include "player/bench/BenchProcess.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMap>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickGraphicsDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace hlv;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kPlaySeconds = 15;
constexpr int kDefaultRounds = 7;
constexpr int kMinimumRounds = 5;

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::optional<double> processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds per thread name of a process (threads of one name added up).
QMap<QString, double> threadCpu(qint64 pid) {
    QMap<QString, double> perName;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QString name =
            QString::fromUtf8(text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1));
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 13)
            perName[name] += (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    return perName;
}

void printThreadShares(const char* who, const QMap<QString, double>& before,
                       const QMap<QString, double>& after) {
    QList<std::pair<double, QString>> shares;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (const double used = it.value() - before.value(it.key()); used >= 0.05)
            shares.append({used, it.key()});
    std::sort(shares.begin(), shares.end(), std::greater<>());
    std::printf("  %s, CPU by thread:", who);
    for (const auto& [used, name] : shares)
        std::printf(" %s %.2f s;", qPrintable(name), used);
    std::printf("\n");
}

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Stream {
    QString url;
    VideoHeaders headers;
};

Stream grant(testsupport::CourseSim& sim) {
    const QJsonObject answer =
        sim.control("POST", "stream-grant", {{"user", "1001"}, {"course", "101"}, {"video", "101001"}})
            .toObject();
    Stream stream{answer.value("url").toString(), {}};
    const QJsonObject headers = answer.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        stream.headers.insert(it.key(), it.value().toString());
    return stream;
}

struct Figures {
    double firstFrameMs = -1;
    double cpuSeconds = -1;
};

// What the player page draws over the picture while its controls show (idle, nothing animates): the bottom
// bar over its gradient, with the time pill, the buttons and the position slider, and the centre buttons. The
// scrim is no layer: the page has the picture shaded (kShownShade), as here.
constexpr double kShownShade = 0.2;
const char* const kOverlayQml = R"(
import QtQuick
Item {
    anchors.fill: parent
    Rectangle {
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 72
        gradient: Gradient { GradientStop { position: 0; color: "#33000000" } GradientStop { position: 1; color: "#E6000000" } }
    }
    Rectangle { x: 8; y: parent.height - 60; width: 96; height: 24; radius: 12; color: "#73000000"
        Text { anchors.centerIn: parent; text: "0:05 / 0:30"; color: "white"; font.pixelSize: 12 } }
    Row { x: parent.width - width - 8; y: parent.height - 60; spacing: 16
        Repeater { model: ["\u266A", "1x", "\u25A3", "\u26F6"]
            Text { text: modelData; color: "white"; font.pixelSize: 18 } } }
    Rectangle { x: 8; y: parent.height - 20; width: parent.width - 16; height: 4; radius: 2; color: "#80FFFFFF" }
    Rectangle { x: 8; y: parent.height - 24; width: 12; height: 12; radius: 6; color: "#E53935" }
    Text { anchors.centerIn: parent; text: "\u23EA    \u23EF    \u23E9"; color: "white"; font.pixelSize: 32 }
}
)";

// Where our picture is drawn: alone in the window, or in a second window drawing with the first one's OpenGL
// context while the first stays idle (as the mini player's window does beside the main window).
enum class Place { mainWindow, secondWindow };

Figures measureOurs(const Stream& stream, bool overlay, Place place = Place::mainWindow) {
    Figures figures;
    QQuickWindow mainWindow;
    std::optional<QQuickWindow> second;
    if (place == Place::secondWindow) {
        mainWindow.resize(kWidth, kHeight);
        mainWindow.setColor(Qt::darkGray);
        mainWindow.show();
        wait(300);
        second.emplace();
        second->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        if (auto* context = static_cast<QOpenGLContext*>(mainWindow.rendererInterface()->getResource(
                &mainWindow, QSGRendererInterface::OpenGLContextResource)))
            second->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(context));
        else
            std::printf("  the first window has no OpenGL context to share\n");
    }
    QQuickWindow& window = second ? *second : mainWindow;
    window.resize(kWidth, kHeight);
    QQmlEngine engine;
    QQmlComponent overlayComponent(&engine);
    QQuickItem* overlayItem = nullptr;
    MediaKitControllerOptions options;
    options.engineOptions.insert("ao", "null");
    QElapsedTimer construction;
    construction.start();
    MediaKitAdaptiveController controller(options);
    std::printf("  ours: the controller was made in %.1f ms on the UI thread (its engine starts on a thread "
                "of its own)\n",
                construction.nsecsElapsed() / 1e6);
    auto* surface = static_cast<MpvVideoSurface*>(controller.buildView(Qt::black));
    surface->setParentItem(window.contentItem());
    surface->setSize(QSizeF(kWidth, kHeight));
    if (overlay) {
        surface->setShade(kShownShade);
        overlayComponent.setData(kOverlayQml, QUrl());
        overlayItem = qobject_cast<QQuickItem*>(overlayComponent.create());
        if (overlayItem) {
            overlayItem->setParentItem(window.contentItem());
            overlayItem->setSize(QSizeF(kWidth, kHeight));
        } else {
            std::printf("  the overlay could not be made: %s\n", qPrintable(overlayComponent.errorString()));
        }
    }
    window.show();
    wait(500); // the window is up and idle before the clock starts

    QElapsedTimer clock;
    std::optional<qint64> firstFrame;
    int frames = 0;
    QObject::connect(surface, &MpvVideoSurface::frameDrawn, [&] {
        ++frames;
        if (!firstFrame)
            firstFrame = clock.nsecsElapsed();
    });
    clock.start();
    runTask(controller.open(stream.url, stream.headers, true));
    while (!firstFrame && clock.elapsed() < 20000)
        wait(1);
    if (firstFrame)
        figures.firstFrameMs = *firstFrame / 1e6;

    const double cpuStart = ownCpuSeconds();
    const auto threadsStart = threadCpu(QCoreApplication::applicationPid());
    const int framesStart = frames;
    wait(kPlaySeconds * 1000);
    figures.cpuSeconds = ownCpuSeconds() - cpuStart;
    printThreadShares(second    ? "ours, in a second window"
                      : overlay ? "ours, controls shown"
                                : "ours, controls hidden",
                      threadsStart, threadCpu(QCoreApplication::applicationPid()));
    std::printf("  ours: %d frames drawn in %d s\n", frames - framesStart, kPlaySeconds);
    delete overlayItem;
    runTask(controller.stop());
    wait(300);
    delete surface;
    runTask(controller.dispose());
    return figures;
}

Figures measureMpv(const Stream& stream) {
    Figures figures;
    QStringList arguments = {"--no-config",
                             "--vo=gpu",
                             "--gpu-sw=yes",
                             "--ao=null",
                             "--msg-time",
                             "-v",
                             QStringLiteral("--geometry=%1x%2").arg(kWidth).arg(kHeight),
                             "--keep-open=yes"};
    for (auto it = stream.headers.cbegin(); it != stream.headers.cend(); ++it)
        arguments << QStringLiteral("--http-header-fields-append=%1: %2").arg(it.key(), it.value());
    arguments << stream.url;
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    static const QRegularExpression firstFrameLine(
        QStringLiteral("\\[\\s*([0-9.]+)\\]\\s*\\[cplayer\\] first video frame after restart shown"));
    std::optional<double> firstFrameSeconds;
    QObject::connect(&mpv, &QProcess::readyRead, [&] {
        output += mpv.readAll();
        if (!firstFrameSeconds)
            if (const auto match = firstFrameLine.match(QString::fromUtf8(output)); match.hasMatch())
                firstFrameSeconds = match.captured(1).toDouble();
    });
    mpv.start(QStringLiteral("mpv"), arguments);
    if (!mpv.waitForStarted(5000)) {
        std::printf("  mpv could not be started\n");
        return figures;
    }
    QElapsedTimer clock;
    clock.start();
    while (!firstFrameSeconds && clock.elapsed() < 20000 && mpv.state() == QProcess::Running)
        wait(1);
    if (!firstFrameSeconds) {
        std::printf("  mpv showed no frame\n");
        mpv.kill();
        mpv.waitForFinished();
        return figures;
    }
    figures.firstFrameMs = *firstFrameSeconds * 1000;
    const auto cpuStart = processCpuSeconds(mpv.processId());
    const auto threadsStart = threadCpu(mpv.processId());
    wait(kPlaySeconds * 1000);
    const auto cpuEnd = processCpuSeconds(mpv.processId());
    printThreadShares("mpv", threadsStart, threadCpu(mpv.processId()));
    if (cpuStart && cpuEnd)
        figures.cpuSeconds = *cpuEnd - *cpuStart;
    mpv.terminate();
    mpv.waitForFinished(5000);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return bench::relaunchUnderXvfb(argc, argv);
    bench::useBuildSimMedia(argv[0]);
    prepareDisplay(); // as the program does
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    initializeMediaEngine();
    ::testing::InitGoogleTest(&argc, argv); // CourseSim reports transport failures as test failures

    testsupport::CourseSim sim;
    const int rounds = std::max(kMinimumRounds, qEnvironmentVariableIntValue("HLV_BENCH_ROUNDS") > 0
                                                    ? qEnvironmentVariableIntValue("HLV_BENCH_ROUNDS")
                                                    : kDefaultRounds);
    std::vector<double> firstFrame, hidden, shown, mini;
    for (int round = 1; round <= rounds; ++round) {
        // Odd rounds: mpv, ours hidden, shown, in a second window; even rounds the other way round.
        const bool mpvFirst = round % 2 == 1;
        std::printf("round %d of %d (%s first)\n", round, rounds, mpvFirst ? "mpv" : "ours");
        Figures mpv, oursHidden, oursShown, oursMini;
        const std::function<void()> runs[] = {
            [&] { mpv = measureMpv(grant(sim)); },
            [&] { oursHidden = measureOurs(grant(sim), false); },
            [&] { oursShown = measureOurs(grant(sim), true); },
            [&] { oursMini = measureOurs(grant(sim), false, Place::secondWindow); },
        };
        if (mpvFirst)
            std::for_each(std::begin(runs), std::end(runs), [](const auto& run) { run(); });
        else
            std::for_each(std::rbegin(runs), std::rend(runs), [](const auto& run) { run(); });
        if (mpv.cpuSeconds <= 0 || oursHidden.cpuSeconds <= 0 || oursShown.cpuSeconds <= 0 ||
            oursMini.cpuSeconds <= 0) {
            std::printf("  round skipped: a run did not play\n");
            continue;
        }
        firstFrame.push_back(oursHidden.firstFrameMs / mpv.firstFrameMs);
        hidden.push_back(oursHidden.cpuSeconds / mpv.cpuSeconds);
        shown.push_back(oursShown.cpuSeconds / mpv.cpuSeconds);
        // The mini player's window against the same picture alone in the main window, at the same size.
        mini.push_back(oursMini.cpuSeconds / oursHidden.cpuSeconds);
        std::printf("  CPU: mpv %.2f s, ours %.2f s hidden (%.2f), %.2f s shown (%.2f), %.2f s in a second "
                    "window (%.2f of hidden)\n",
                    mpv.cpuSeconds, oursHidden.cpuSeconds, hidden.back(), oursShown.cpuSeconds, shown.back(),
                    oursMini.cpuSeconds, mini.back());
    }
    // The median of the rounds and the spread (lowest to highest).
    auto report = [](const char* what, std::vector<double> ratios, const char* target) {
        if (ratios.empty()) {
            std::printf("%s: no figures\n", what);
            return;
        }
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%s: median ratio %.2f over %zu rounds, spread %.2f to %.2f (target <= %s)\n", what,
                    median, n, ratios.front(), ratios.back(), target);
        // The line the benchmark table reads: the median ratio against a reference of 1.
        std::printf("BENCH|%s (median of %zu, spread %.2f-%.2f)|%.2f|1|x|ratio<=%s\n", what, n,
                    ratios.front(), ratios.back(), median, target);
    };
    report("video first frame, ours against mpv", firstFrame, "1.25");
    report("video CPU, controls hidden, ours against mpv", hidden, "1.0");
    report("video CPU, controls shown, ours against mpv", shown, "1.1");
    report("video CPU, mini player's window against the main window", mini, "1.0");
    return 0;
}
