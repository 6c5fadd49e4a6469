// Startup figures of the program, each against a bare Qt Quick Controls (Material) window measured in the
// same run (host/bench/BareWindow.cpp):
//   (a) time from process start to the first frame on screen;
//   (b) peak resident memory when the sign-in screen shows (the bare window: after its first frame);
//   (c) in-process: from the click on the sign-in button to the first frame showing a course card (an item
//       keyed "course_card*"), against the course-service simulator.
// Every start is a fresh process with a warm file cache; the figures are medians. Figure lines start with
// "BENCH|" for scripts/run-benchmarks, which gathers them into one table.
#include "testsupport/UiHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

extern char** environ;

using namespace hlv;

namespace {

constexpr int kRuns = 7; // measured starts of each program (after one unmeasured start each)
constexpr int kSignIns = 3;
constexpr int kChildTimeoutMs = 60000;

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct StartFigures {
    double firstFrameMs = -1;
    double itemMs = -1;
    double peakMiB = -1;
};

// Starts `program` with the probe set to `key`, reads its probe lines and its peak memory (wait4).
std::optional<StartFigures> measureStart(const char* program, const QByteArray& key,
                                         const QByteArray& environmentFile) {
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("HLV_ZIZER_"))
            env.emplace_back(*e);
    env.push_back("HLV_ZIZER_STARTUP_PROBE=" + key);
    if (!environmentFile.isEmpty())
        env.push_back("HLV_ZIZER_ENVIRONMENT=" + environmentFile);
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    const qint64 start = monotonicNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }

    QByteArray output;
    char buffer[4096];
    pollfd fd{out[0], POLLIN, 0};
    while (true) {
        const int ready = poll(&fd, 1, kChildTimeoutMs);
        if (ready <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);

    StartFigures figures;
    figures.peakMiB = usage.ru_maxrss / 1024.0;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[1] == "first-frame")
            figures.firstFrameMs = (words[2].toLongLong() - start) / 1e6;
        else if (words.size() == 4 && words[1] == "item")
            figures.itemMs = (words[3].toLongLong() - start) / 1e6;
    }
    if (figures.firstFrameMs < 0 || (key != "-" && figures.itemMs < 0))
        return std::nullopt;
    return figures;
}

// The first frame, after `since`, that shows a visible item whose key starts with `prefix`.
class FrameWatch : public QObject {
public:
    FrameWatch(QQuickWindow* window, QString prefix) : m_window(window), m_prefix(std::move(prefix)) {
        connect(
            window, &QQuickWindow::afterAnimating, this,
            [this] {
                if (!m_seen.load() && shows(m_window->contentItem()))
                    m_seen.store(true);
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::afterSynchronizing, this,
            [this] {
                if (m_seen.load())
                    m_synced.store(true);
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (m_synced.load() && m_shownAt.load() == 0)
                    m_shownAt.store(monotonicNs());
            },
            Qt::DirectConnection);
    }
    qint64 shownAt() const { return m_shownAt.load(); }

private:
    bool shows(QQuickItem* item) const {
        if (!item || !item->isVisible())
            return false;
        if (item->objectName().startsWith(m_prefix))
            return true;
        const auto children = item->childItems();
        return std::any_of(children.begin(), children.end(), [&](QQuickItem* c) { return shows(c); });
    }

    QQuickWindow* m_window;
    const QString m_prefix;
    std::atomic<bool> m_seen{false};
    std::atomic<bool> m_synced{false};
    std::atomic<qint64> m_shownAt{0};
};

struct SignInFigure {
    double ms = -1;
    bool courseCard = false; // false: only the signed-in home screen was reached
};

std::optional<SignInFigure> measureSignIn(testsupport::CourseSim& sim) {
    sim.reset();
    fakes::FakePlatform platform;
    uitest::Ui ui(sim.environment(), &platform);
    if (!ui.window || !ui.waitFor(QStringLiteral("sign_in_screen")))
        return std::nullopt;
    ui.type(QStringLiteral("sign_in_user_name_field"), QStringLiteral("hocvien@hlv.vn"));
    ui.type(QStringLiteral("sign_in_password_field"), QStringLiteral("hocvien123"));
    QQuickItem* button = ui.waitFor(QStringLiteral("login_button"));
    if (!button)
        return std::nullopt;
    FrameWatch card(ui.window, QStringLiteral("course_card"));
    FrameWatch home(ui.window, QStringLiteral("home_screen"));
    const qint64 clicked = monotonicNs();
    ui.click(button);
    uitest::waitUntil([&] { return card.shownAt() != 0; }, 30000);
    if (card.shownAt())
        return SignInFigure{(card.shownAt() - clicked) / 1e6, true};
    if (home.shownAt())
        return SignInFigure{(home.shownAt() - clicked) / 1e6, false};
    return std::nullopt;
}

void figure(const char* name, double ours, double reference, const char* unit, const char* target) {
    if (reference >= 0)
        std::printf("BENCH|%s|%.1f|%.1f|%s|%s\n", name, ours, reference, unit, target);
    else
        std::printf("BENCH|%s|%.1f|-|%s|%s\n", name, ours, unit, target);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "startup_bench: needs a display (run it through scripts/run-benchmarks)\n");
        return 1;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc,
                              argv); // the simulator helper reports transport failures as test failures

    testsupport::CourseSim sim;
    QTemporaryDir dir;
    const QString environmentFile = dir.filePath(QStringLiteral("environment.json"));
    {
        QFile file(environmentFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QJsonDocument(QJsonObject::fromVariantMap(sim.environment())).toJson());
    }

    // One unmeasured start of each fills the file cache and the QML disk cache; then the two alternate.
    std::vector<double> oursFrame, oursItem, oursPeak, bareFrame, barePeak;
    int failures = 0;
    for (int run = -1; run < kRuns; ++run) {
        const auto bare = measureStart(HLV_BARE_WINDOW_BINARY, "-", {});
        const auto ours = measureStart(HLV_ZIZER_BINARY, "sign_in_screen", environmentFile.toLocal8Bit());
        if (!bare || !ours) {
            ++failures;
            continue;
        }
        if (run < 0)
            continue;
        std::printf(
            "  start %d: bare window first frame %.0f ms, %.1f MiB; HLV_Zizer first frame %.0f ms, sign-in "
            "screen %.0f ms, %.1f MiB\n",
            run + 1, bare->firstFrameMs, bare->peakMiB, ours->firstFrameMs, ours->itemMs, ours->peakMiB);
        bareFrame.push_back(bare->firstFrameMs);
        barePeak.push_back(bare->peakMiB);
        oursFrame.push_back(ours->firstFrameMs);
        oursItem.push_back(ours->itemMs);
        oursPeak.push_back(ours->peakMiB);
    }
    if (failures)
        std::printf("  %d start(s) did not report their frames within %d s\n", failures,
                    kChildTimeoutMs / 1000);

    std::vector<double> signIns;
    bool allCards = true;
    for (int run = 0; run < kSignIns; ++run) {
        if (const auto signIn = measureSignIn(sim)) {
            std::printf("  sign-in %d: %.0f ms to the first %s\n", run + 1, signIn->ms,
                        signIn->courseCard ? "course card"
                                           : "frame of the home screen (no course card on it)");
            signIns.push_back(signIn->ms);
            allCards = allCards && signIn->courseCard;
        }
    }

    figure("start to first frame", median(oursFrame), median(bareFrame), "ms", "ratio<=1.5");
    figure("start to sign-in screen drawn", median(oursItem), median(bareFrame), "ms", "-");
    figure("peak memory, sign-in screen", median(oursPeak), median(barePeak), "MiB", "ratio<=1.3");
    figure(allCards ? "sign-in to first course card" : "sign-in to home screen (no course card yet)",
           median(signIns), -1, "ms", "-");
    return failures ? 1 : 0;
}
