// What the index of videos to continue adds to the player's saves, on a real folder: an account with 200
// entries (a student with many videos begun), one periodic save (the position of the video already first:
// memory only), one forced save (the whole file written atomically), and the position store's own write
// beside them for reference (a JSON preferences file of the same account, written atomically).
//
// Prints "BENCH|figure|ours|reference|unit|target" lines for scripts/run-benchmarks.
#include "core/AtomicFile.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

constexpr int kEntries = 200;
constexpr int kRounds = 200;

// The median of `rounds` runs of `step`, in microseconds.
template <typename Step> double medianMicros(Step step) {
    std::vector<double> times;
    QElapsedTimer timer;
    for (int n = 0; n < kRounds; ++n) {
        timer.start();
        step(n);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::nth_element(times.begin(), times.begin() + kRounds / 2, times.end());
    return times[kRounds / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ResumeIndex index(dir.path() + QStringLiteral("/resume-index"));
    const ResumeLabels labels{QStringLiteral("Tiếng Anh giao tiếp cơ bản"), QStringLiteral("10104"),
                              QStringLiteral("Bài 4: Gọi món ở nhà hàng"),
                              QStringLiteral("Hội thoại dài ở nhà hàng")};
    for (int n = 0; n < kEntries; ++n)
        index.recordSave({QStringLiteral("1001"), QStringLiteral("101"), QString::number(100000 + n)}, labels,
                         30s, 10min, true);
    const ProgressKey first{QStringLiteral("1001"), QStringLiteral("101"),
                            QString::number(100000 + kEntries - 1)};

    const int writesBefore = index.fileWrites();
    const double periodic =
        medianMicros([&](int n) { index.recordSave(first, labels, 30s + n * 5s, 10min, false); });
    const int periodicWrites = index.fileWrites() - writesBefore;
    const double forced =
        medianMicros([&](int n) { index.recordSave(first, labels, 30s + n * 5s, 10min, true); });

    // The position store's write: the preferences file of an account with as many positions, replaced whole.
    QJsonObject values;
    for (int n = 0; n < kEntries; ++n)
        values.insert(
            progressKey({QStringLiteral("1001"), QStringLiteral("101"), QString::number(100000 + n)}),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("int")}, {QStringLiteral("value"), 30000}});
    const QString preferences = dir.path() + QStringLiteral("/preferences.json");
    const double store = medianMicros([&](int n) {
        values.insert(progressKey(first), QJsonObject{{QStringLiteral("type"), QStringLiteral("int")},
                                                      {QStringLiteral("value"), n}});
        writeFileAtomically(preferences,
                            QJsonDocument(QJsonObject{{QStringLiteral("values"), values}}).toJson());
    });

    std::printf(
        "resume index, %d entries: periodic save %.1f µs (%d file writes in %d saves), forced save %.1f "
        "µs; the position store's own write %.1f µs\n",
        kEntries, periodic, periodicWrites, kRounds, forced, store);
    std::printf(
        "BENCH|resume index: periodic save (%d entries)|%.1f|%.1f|µs|<= position store's write / 10\n",
        kEntries, periodic, store);
    std::printf("BENCH|resume index: forced save (%d entries)|%.1f|%.1f|µs|~ position store's write\n",
                kEntries, forced, store);
    return periodicWrites == 0 ? 0 : 1;
}
