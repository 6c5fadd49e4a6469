// Startup figures of the program, each against a bare Qt Quick Controls (Material) window measured in the
// same run (host/bench/BareWindow.cpp):
//   (a) time from process start to the first frame on screen;
//   (b) time from process start to the first frame showing the sign-in screen, against the bare window's
//       first frame;
//   (c) peak resident memory when the sign-in screen shows (the bare window: after its first frame);
//   (d) in-process: from the click on the sign-in button to the first frame showing a course card (an item
//       keyed "course_card*"), against the course-service simulator.
// Every start is a fresh process with a warm file cache. The starts alternate, ours then the reference, for
// at least five rounds (HLV_STARTUP_ROUNDS, 7 unless set) after one unmeasured start of each; a ratio is
// taken per round (the two starts of a round met the same load) and reported as the median of the rounds with
// its spread, lowest to highest. The program's own timeline of each start (core/StartupTimeline.h:
// configuration, registry, keyring and D-Bus calls, QML engine, each QML file, first frame, session restore)
// is printed as the median over the rounds. Figure lines start with "BENCH|" for scripts/run-benchmarks,
// which gathers them into one table.
#include "testsupport/UiHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QQuickStyle>
#include <QSet>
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

constexpr int kDefaultRounds = 7; // measured starts of each program (after one unmeasured start each)
constexpr int kMinimumRounds = 5;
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

// The median of a series and its spread (lowest and highest).
struct Spread {
    double median = -1;
    double low = -1;
    double high = -1;
};

Spread spreadOf(const std::vector<double>& values) {
    if (values.empty())
        return {};
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

struct Mark {
    QString what;
    double ms = 0; // since the process was started
};

struct StartFigures {
    double firstFrameMs = -1;
    double itemMs = -1;
    double peakMiB = -1;
    std::vector<Mark> marks;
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
        else if (words.size() >= 4 && words[1] == "mark")
            figures.marks.push_back(
                {QString::fromUtf8(line.mid(words[0].size() + words[1].size() + words[2].size() + 3)),
                 (words[2].toLongLong() - start) / 1e6});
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

// A figure against its reference over paired rounds: the medians of both, and the median of the rounds'
// ratios with their spread, which the table judges the target on.
void pairedFigure(const char* name, const std::vector<double>& ours, const std::vector<double>& reference,
                  const char* unit, const char* target) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
        if (reference[i] > 0)
            ratios.push_back(ours[i] / reference[i]);
    const Spread o = spreadOf(ours);
    const Spread r = spreadOf(reference);
    const Spread q = spreadOf(ratios);
    std::printf(
        "  %s: ours median %.1f %s (%.1f to %.1f), reference median %.1f %s (%.1f to %.1f), ratio median "
        "%.2f (%.2f to %.2f) over %zu rounds\n",
        name, o.median, unit, o.low, o.high, r.median, unit, r.low, r.high, q.median, q.low, q.high,
        ratios.size());
    std::printf("BENCH|%s|%.1f|%.1f|%s|%s|ratio=%.3f;spread=%.2f-%.2f;rounds=%zu\n", name, o.median, r.median,
                unit, target, q.median, q.low, q.high, ratios.size());
}

// The program's timeline: each moment's median over the starts, in the order of those medians, with the
// time since the moment before it.
void printTimeline(const char* title, const std::vector<std::vector<Mark>>& starts) {
    QMap<QString, std::vector<double>> byWhat;
    for (const std::vector<Mark>& marks : starts) {
        QSet<QString> seen; // the first of a repeated moment
        for (const Mark& mark : marks)
            if (!seen.contains(mark.what)) {
                seen.insert(mark.what);
                byWhat[mark.what].push_back(mark.ms);
            }
    }
    std::vector<std::pair<double, QString>> rows;
    for (auto it = byWhat.begin(); it != byWhat.end(); ++it)
        rows.emplace_back(median(it.value()), it.key());
    std::sort(rows.begin(), rows.end());
    std::printf("%s (median ms since the process was started over %zu starts; +ms since the line before; "
                "[n/N] when a moment came in n starts only)\n",
                title, starts.size());
    double before = 0;
    for (const auto& [ms, what] : rows) {
        const size_t n = byWhat.value(what).size();
        const QString seen =
            n == starts.size() ? QString() : QStringLiteral(" [%1/%2]").arg(n).arg(starts.size());
        std::printf("  %8.1f  %+7.1f  %s%s\n", ms, ms - before, qPrintable(what), qPrintable(seen));
        before = ms;
    }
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
    const int rounds = std::max(kMinimumRounds, qEnvironmentVariableIntValue("HLV_STARTUP_ROUNDS") > 0
                                                    ? qEnvironmentVariableIntValue("HLV_STARTUP_ROUNDS")
                                                    : kDefaultRounds);

    // One unmeasured start of each fills the file cache and the QML disk cache; then the two alternate, ours
    // first in every round.
    std::vector<double> oursFrame, oursItem, oursPeak, bareFrame, barePeak;
    std::vector<std::vector<Mark>> oursMarks, bareMarks;
    int failures = 0;
    for (int run = -1; run < rounds; ++run) {
        const auto ours = measureStart(HLV_ZIZER_BINARY, "sign_in_screen", environmentFile.toLocal8Bit());
        const auto bare = measureStart(HLV_BARE_WINDOW_BINARY, "-", {});
        if (!bare || !ours) {
            ++failures;
            continue;
        }
        if (run < 0)
            continue;
        std::printf(
            "  round %d: HLV_Zizer first frame %.0f ms, sign-in screen %.0f ms, %.1f MiB; bare window "
            "first frame %.0f ms, %.1f MiB\n",
            run + 1, ours->firstFrameMs, ours->itemMs, ours->peakMiB, bare->firstFrameMs, bare->peakMiB);
        bareFrame.push_back(bare->firstFrameMs);
        barePeak.push_back(bare->peakMiB);
        oursFrame.push_back(ours->firstFrameMs);
        oursItem.push_back(ours->itemMs);
        oursPeak.push_back(ours->peakMiB);
        std::vector<Mark> marks = ours->marks;
        marks.push_back({QStringLiteral("FIRST FRAME on screen"), ours->firstFrameMs});
        marks.push_back({QStringLiteral("SIGN-IN SCREEN on screen"), ours->itemMs});
        oursMarks.push_back(std::move(marks));
        marks = bare->marks;
        marks.push_back({QStringLiteral("FIRST FRAME on screen"), bare->firstFrameMs});
        bareMarks.push_back(std::move(marks));
    }
    if (failures)
        std::printf("  %d start(s) did not report their frames within %d s\n", failures,
                    kChildTimeoutMs / 1000);
    printTimeline("HLV_Zizer's start", oursMarks);
    printTimeline("The bare window's start", bareMarks);
    std::fflush(stdout);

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

    pairedFigure("start to first frame", oursFrame, bareFrame, "ms", "ratio<=1.2");
    pairedFigure("start to sign-in screen drawn (against the bare first frame)", oursItem, bareFrame, "ms",
                 "ratio<=1.4");
    pairedFigure("peak memory, sign-in screen", oursPeak, barePeak, "MiB", "ratio<=1.12");
    figure(allCards ? "sign-in to first course card" : "sign-in to home screen (no course card yet)",
           median(signIns), -1, "ms", "-");
    return failures ? 1 : 0;
}
