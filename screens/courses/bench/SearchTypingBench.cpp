// Typing in the search dialog on a synthetic catalog of about 40,000 entries (50 courses, 12 chapters each,
// 10 lessons per chapter, 4 videos and 2 documents per lesson), with Vietnamese titles: the real application
// window under the test display, the real CourseFindDialog over it, and key events sent one character at a
// time. Each figure is the time from a key press to the first frame swapped after the result model changed
// (a frame synchronised after the change, then swapped). Prints the median and the 90th percentile.
// Run by `make bench` (under Xvfb, with a D-Bus session, like the tests).
#include "testsupport/UiHarness.h"

#include "app/DisplaySetup.h"
#include "catalog/CourseFindIndex.h"
#include "catalog/bench/LargeCatalog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <random>
#include <vector>

using namespace hlv;

namespace {

CourseFindEntries makeEntries() {
    const bench::Catalog catalog = bench::makeCatalog();
    return buildEntries(catalog.courses, catalog.contents);
}

qint64 monotonicNs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed();
}

// The first frame swapped after the result model changed: the change (GUI thread), then a scene-graph
// synchronisation (render thread, GUI thread blocked), then the swap of that frame.
class ResultsDrawn : public QObject {
public:
    ResultsDrawn(QQuickWindow* window, CourseFindResultModel* model) {
        connect(model, &QAbstractItemModel::modelReset, this, [this] { markChanged(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { markChanged(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { markChanged(); });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { markChanged(); });
        // New results equal to the old ones change no row, but were searched for and shown all the same.
        connect(model, &CourseFindResultModel::resultsReplaced, this, [this] { markChanged(); });
        connect(
            window, &QQuickWindow::afterSynchronizing, this,
            [this] {
                if (m_changed.load())
                    m_synced.store(true);
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (m_synced.load() && m_drawnAt.load() == 0)
                    m_drawnAt.store(monotonicNs());
            },
            Qt::DirectConnection);
    }
    void arm() {
        m_changedAt = 0;
        m_changed.store(false);
        m_synced.store(false);
        m_drawnAt.store(0);
    }
    qint64 changedAt() const { return m_changedAt; }
    qint64 drawnAt() const { return m_drawnAt.load(); }

private:
    void markChanged() {
        if (!m_changed.load())
            m_changedAt = monotonicNs();
        m_changed.store(true);
    }

    qint64 m_changedAt = 0; // GUI thread only
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_synced{false};
    std::atomic<qint64> m_drawnAt{0};
};

// Runs the event loop until the results are drawn (at most 3 s). A plain event loop wakes for every timer
// and event as the application's own does; a polling wait (QTest::qWaitFor) sleeps 10 ms between its
// passes, which would hold back the frame the key press asked for and count that sleep as drawing time.
bool waitForDrawn(QQuickWindow* window, const ResultsDrawn& watch) {
    if (watch.drawnAt() != 0)
        return true;
    QEventLoop loop;
    QObject guard;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &guard,
        [&] {
            if (watch.drawnAt() != 0)
                loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(3000, &guard, [&] { loop.quit(); });
    loop.exec();
    return watch.drawnAt() != 0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

// Waits for the frames in flight to end, so that each key press starts from an idle window.
void settle(QQuickWindow* window) {
    for (int i = 0; i < 2; ++i) {
        bool swapped = false;
        QObject guard;
        QObject::connect(window, &QQuickWindow::frameSwapped, &guard, [&] { swapped = true; });
        window->update();
        uitest::waitUntil([&] { return swapped; }, 1000);
    }
}

} // namespace

int main(int argc, char** argv) {
    prepareDisplay(); // as the program does
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc,
                              argv); // the simulator helper reports transport failures as test failures

    testsupport::CourseSim sim;
    uitest::Ui ui(sim.environment());
    if (!ui.window || !ui.waitFor(QStringLiteral("sign_in_screen"))) {
        std::printf("the application window did not show\nBENCH|search dialog, key press to results drawn "
                    "(median)|-1|-|ms|<=16.7\n");
        return 1;
    }
    ui.resize(1000, 800);

    QElapsedTimer buildTimer;
    buildTimer.start();
    CourseFindIndex index;
    index.update(makeEntries());
    std::printf("catalog: %d entries, built in %lld ms\n", index.entryCount(),
                static_cast<long long>(buildTimer.elapsed()));

    QQmlComponent component(ui.engine.get());
    component.setData(R"(
import QtQuick
import HLVZizer.Catalog
import HLVZizer.Screens
Item {
    id: host
    required property CourseFindIndex index
    property alias dialog: dialog
    CourseFindDialog {
        id: dialog
        find: host.index
        windowWidth: 1000
        windowHeight: 800
    }
}
)",
                      QUrl(QStringLiteral("qrc:/HLVZizer/Screens/courses/SearchTypingBenchHost.qml")));
    QObject* hostObject = component.beginCreate(ui.engine->rootContext());
    if (!hostObject) {
        std::printf("the dialog could not be made: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* host = qobject_cast<QQuickItem*>(hostObject);
    component.setInitialProperties(hostObject, {{QStringLiteral("index"), QVariant::fromValue(&index)}});
    host->setParentItem(ui.window->contentItem());
    component.completeCreate();
    auto* dialog = host->property("dialog").value<QObject*>();
    QMetaObject::invokeMethod(dialog, "open");
    QQuickItem* field = ui.waitFor(QStringLiteral("course_find_text_field"));
    if (!field || !uitest::waitUntil([&] { return field->hasActiveFocus(); }, 5000)) {
        std::printf("the search field did not take focus\n");
        return 1;
    }

    const QStringList queries = {
        QStringLiteral("luyện nghe"),
        QStringLiteral("bai tap nang"),
        QStringLiteral("Tiếng Việt cơ bản"),
        QStringLiteral("chương 3 ngữ pháp"),
        QStringLiteral("xyzq"),
        QStringLiteral("Cô Trần Ngọc Ánh"),
    };
    const int rounds = qEnvironmentVariableIntValue("HLV_BENCH_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("HLV_BENCH_ROUNDS")
                           : 3;
    ResultsDrawn watch(ui.window, index.results());
    std::vector<double> times;
    std::vector<double> toModel; // key press to the result model's change: the search's share
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& query : queries) {
            std::vector<double> queryTimes;
            for (const QChar c : query) {
                settle(ui.window);
                watch.arm();
                const qint64 pressed = monotonicNs();
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(ui.window, &press);
                QCoreApplication::sendEvent(ui.window, &release);
                if (!waitForDrawn(ui.window, watch)) {
                    ++missed;
                    continue;
                }
                queryTimes.push_back((watch.drawnAt() - pressed) / 1e6);
                toModel.push_back((watch.changedAt() - pressed) / 1e6);
            }
            if (round == 0 && !queryTimes.empty())
                std::printf("%-22s %2d keys, %5d results at the end: median %.1f ms, worst %.1f ms\n",
                            qPrintable(QLatin1Char('"') + query + QLatin1Char('"')),
                            static_cast<int>(queryTimes.size()), index.results()->count(),
                            percentile(queryTimes, 0.5), percentile(queryTimes, 1.0));
            times.insert(times.end(), queryTimes.begin(), queryTimes.end());
            // The next query starts from an empty field, as after the clear button.
            index.setQuery(QString());
            uitest::waitUntil([&] { return field->property("text").toString().isEmpty(); }, 2000);
        }
    }
    if (field->property("text").toString() != QString())
        std::printf("the field was not cleared between queries\n");
    if (missed)
        std::printf("%d key presses drew no new results within 3 s\n", missed);
    if (times.empty()) {
        std::printf("BENCH|search dialog, key press to results drawn (median)|-1|-|ms|<=16.7\n");
        return 1;
    }
    const double median = percentile(times, 0.5);
    const double p90 = percentile(times, 0.9);
    std::printf("%d key presses in %d rounds: median %.1f ms, p90 %.1f ms, worst %.1f ms; target: median "
                "within one frame at 60 Hz (16.7 ms)\n",
                static_cast<int>(times.size()), rounds, median, p90, percentile(times, 1.0));
    std::printf("of which key press to the result model changed (the search): median %.1f ms, p90 %.1f ms\n",
                percentile(toModel, 0.5), percentile(toModel, 0.9));
    std::printf("BENCH|search dialog, key press to results drawn (median, 40k entries)|%.1f|-|ms|<=16.7\n",
                median);
    std::printf("BENCH|search dialog, key press to results drawn (p90, 40k entries)|%.1f|-|ms|<=16.7\n", p90);
    std::printf("BENCH|search dialog, key press to result model changed (median, 40k entries)|%.1f|-|ms|-\n",
                percentile(toModel, 0.5));
    QMetaObject::invokeMethod(dialog, "close");
    delete host;
    return 0;
}
