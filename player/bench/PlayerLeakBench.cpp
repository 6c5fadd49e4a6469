// Memory leak check of the video engine with real libmpv against the simulator's streams, in a window under
// the test display:
//   (a) the long clip plays for 60 s: resident memory at the first frame, after a 10 s warm-up, every 10 s,
//       and at the end;
//   (b) the player opens (controller, video surface, a stream to its first frame, a second of playback) and
//       closes (stop, surface deleted, controller disposed) 20 times (HLV_BENCH_OPENINGS, when set) in the
//       same window: resident memory before the first opening, after 3 openings (warm-up) and after the last.
// Memory is read from /proc/self/statm after malloc_trim, so freed heap the allocator still holds is not
// counted. The growth after the warm-up is the figure; the target is no growth beyond noise.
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
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <optional>
#include <vector>

using namespace hlv;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident memory in MiB, after the allocator has given back what it can.
double residentMiB() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Heap in use in MiB (every arena, and the blocks mapped on their own): what of the resident memory is the
// process's own allocations, the rest being libraries' mappings, thread stacks and driver buffers.
double heapInUseMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Free memory the allocator keeps in its arenas (MiB), the threads of the process and its mappings: where
// resident memory beyond the heap in use sits.
struct Holdings {
    double arenaFreeMiB;
    int threads;
    int mappings;
};
Holdings holdings() {
    const struct mallinfo2 info = mallinfo2();
    Holdings h{double(info.fordblks) / (1024.0 * 1024.0), 0, 0};
    h.threads =
        int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly))
        h.mappings = int(maps.readAll().count('\n'));
    return h;
}

struct Stream {
    QString url;
    VideoHeaders headers;
};

Stream grant(testsupport::CourseSim& sim, const char* video) {
    const QJsonObject answer =
        sim.control("POST", "stream-grant", {{"user", "1001"}, {"course", "101"}, {"video", video}})
            .toObject();
    Stream stream{answer.value("url").toString(), {}};
    const QJsonObject headers = answer.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        stream.headers.insert(it.key(), it.value().toString());
    return stream;
}

// One opening of the player in `window`: the engine, its surface, a stream up to its first frame.
class OpenPlayer {
public:
    OpenPlayer(QQuickWindow& window, const Stream& stream) {
        MediaKitControllerOptions options;
        options.engineOptions.insert("ao", "null");
        m_controller = std::make_unique<MediaKitAdaptiveController>(options);
        m_surface = static_cast<MpvVideoSurface*>(m_controller->buildView(Qt::black));
        m_surface->setParentItem(window.contentItem());
        m_surface->setSize(QSizeF(kWidth, kHeight));
        QObject::connect(m_surface, &MpvVideoSurface::frameDrawn, [this] { ++m_frames; });
        runTask(m_controller->open(stream.url, stream.headers, true));
        QElapsedTimer clock;
        clock.start();
        while (m_frames == 0 && clock.elapsed() < 20000)
            wait(5);
    }
    ~OpenPlayer() {
        runTask(m_controller->stop());
        wait(300);
        delete m_surface;
        runTask(m_controller->dispose());
        m_controller.reset();
        wait(100);
    }
    int frames() const { return m_frames; }

private:
    std::unique_ptr<MediaKitAdaptiveController> m_controller;
    MpvVideoSurface* m_surface = nullptr;
    int m_frames = 0;
};

void figure(const char* name, double value, const char* target) {
    std::printf("BENCH|%s|%.1f|-|MiB|%s\n", name, value, target);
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
    QQuickWindow window;
    window.resize(kWidth, kHeight);
    window.show();
    wait(500);
    bool ok = true;

    // (a) The long clip for 60 s.
    {
        const double beforeOpen = residentMiB();
        OpenPlayer player(window, grant(sim, "101005"));
        if (player.frames() == 0) {
            std::printf("long clip: no frame within 20 s\n");
            ok = false;
        } else {
            const double start = residentMiB();
            std::printf("long clip: %.1f MiB before opening, %.1f MiB at the first frame\n", beforeOpen,
                        start);
            wait(10000);
            const double warm = residentMiB();
            std::printf("  after 10 s (warm-up): %.1f MiB\n", warm);
            double low = warm, high = warm;
            for (int s = 20; s <= 60; s += 10) {
                wait(10000);
                const double now = residentMiB();
                low = std::min(low, now);
                high = std::max(high, now);
                std::printf("  after %d s: %.1f MiB\n", s, now);
            }
            const double end = residentMiB();
            std::printf(
                "long clip: %d frames drawn; start %.1f, warm-up %.1f, end %.1f MiB; growth after the "
                "warm-up %+.1f MiB (samples from %.1f to %.1f MiB)\n",
                player.frames(), start, warm, end, end - warm, low, high);
            figure("memory, long clip played 60 s (at the end)", end, "-");
            figure("memory growth, long clip 10 s → 60 s", end - warm, "-");
        }
    }

    // (b) Twenty openings and closings.
    {
        const int openings = std::max(4, qEnvironmentVariableIntValue("HLV_BENCH_OPENINGS") > 0
                                             ? qEnvironmentVariableIntValue("HLV_BENCH_OPENINGS")
                                             : 20);
        const Stream stream = grant(sim, "101001");
        const double start = residentMiB();
        double warm = -1;
        std::vector<double> afterEach;
        std::vector<double> heapAfterEach;
        std::vector<Holdings> heldAfterEach;
        const double heapStart = heapInUseMiB();
        int played = 0;
        for (int cycle = 1; cycle <= openings; ++cycle) {
            {
                OpenPlayer player(window, stream);
                if (player.frames() > 0) {
                    ++played;
                    wait(1000);
                }
            }
            afterEach.push_back(residentMiB());
            heapAfterEach.push_back(heapInUseMiB());
            heldAfterEach.push_back(holdings());
            if (cycle == 3)
                warm = afterEach.back();
        }
        const double end = afterEach.back();
        std::printf("open and close: heap in use %.1f MiB before, after each closing (MiB):", heapStart);
        for (const double m : heapAfterEach)
            std::printf(" %.1f", m);
        std::printf("\n  free in the arenas (MiB) / threads / mappings after each closing:");
        for (const Holdings& h : heldAfterEach)
            std::printf(" %.1f/%d/%d", h.arenaFreeMiB, h.threads, h.mappings);
        std::printf("\n");
        std::printf("open and close: %d of %d openings showed a frame\n  after each closing (MiB):", played,
                    openings);
        for (const double m : afterEach)
            std::printf(" %.1f", m);
        std::printf(
            "\nopen and close: start %.1f, after 3 (warm-up) %.1f, after %d %.1f MiB; growth after the "
            "warm-up %+.1f MiB (%+.2f MiB per opening)\n",
            start, warm, openings, end, end - warm, (end - warm) / (openings - 3));
        ok = ok && played == openings;
        const QByteArray after =
            QStringLiteral("memory after opening and closing the player %1 times").arg(openings).toUtf8();
        const QByteArray growth =
            QStringLiteral("memory growth, player openings 3 → %1").arg(openings).toUtf8();
        figure(after.constData(), end, "-");
        figure(growth.constData(), end - warm, "-");
    }
    std::printf("target: no growth beyond noise after the warm-up\n");
    return ok ? 0 : 1;
}
