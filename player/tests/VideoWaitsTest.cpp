// The bounded waits of the video controllers, against a scripted source of updates.
#include "player/AdaptiveVideoController.h"
#include "player/tests/Failures.h"
#include "testsupport/TestSupport.h"

#include <QMetaMethod>
#include <QTimer>

#include <vector>

using namespace hlv;
using namespace std::chrono_literals;
using hlv::testing_player::failureOf;

namespace {

// The reader returns current on the spot, while the signals carry the later updates. The two are
// independent: emitting a value leaves current as it was, so a test can fix the position and
// script the updates separately.
class ScriptedUpdates : public QObject {
    Q_OBJECT
public:
    VideoDuration current{0};
    VideoUpdates updates() {
        return VideoUpdates::of(this, &ScriptedUpdates::value, &ScriptedUpdates::error);
    }
    VideoDurationReader reader() {
        return [this] { return current; };
    }
    // Whether a wait still listens to the updates.
    bool listened() const {
        // Either connection counts, so a false result proves that both handlers were disconnected.
        return isSignalConnected(QMetaMethod::fromSignal(&ScriptedUpdates::value)) ||
               isSignalConnected(QMetaMethod::fromSignal(&ScriptedUpdates::error));
    }
    // Sends the values one per event-loop turn, after the wait has started.
    void sendLater(std::vector<VideoDuration> values) {
        // The zero timer cannot fire until the event loop runs. One callback then emits the whole
        // list back to back, so a wait that ends on an early value must also ignore those after
        // it.
        QTimer::singleShot(0, this, [this, values] {
            for (VideoDuration v : values)
                Q_EMIT value(v);
        });
    }

Q_SIGNALS:
    void value(hlv::VideoDuration value);
    void error(const QString& text);
};

TEST(VideoDurationText, HoursMinutesSecondsAndMicroseconds) {
    // The sign stands before the hours, and hours are neither padded nor turned into days, so 100h
    // stays 100.
    const struct {
        VideoDuration duration;
        const char* text;
    } cases[] = {
        {20s, "0:00:20.000000"},
        {90s, "0:01:30.000000"},
        {12s, "0:00:12.000000"},
        {0s, "0:00:00.000000"},
        {1h + 2min + 3s + 4us, "1:02:03.000004"},
        {300ms, "0:00:00.300000"},
        {-1500ms, "-0:00:01.500000"},
        {100h, "100:00:00.000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatVideoDuration(c.duration), c.text);
}

TEST(VideoWaits, DurationTakesTheCurrentValueOrTheFirstPositiveUpdate) {
    ScriptedUpdates source;
    source.current = 30s;
    // No update is scripted here, so the 30s can only come from the reader.
    EXPECT_EQ(runTask(waitForDuration(source.reader(), source.updates(), 10s)), 30s);

    source.current = 0s;
    // Zero does not count as a known duration. Both zeros are passed over, 45s ends the wait and
    // 50s comes too late to matter.
    source.sendLater({0s, 0s, 45s, 50s});
    EXPECT_EQ(runTask(waitForDuration(source.reader(), source.updates(), 10s)), 45s);
    EXPECT_FALSE(source.listened());

    // The reader still returns 0s and nothing is emitted, so only the 50ms limit can end this
    // wait.
    const auto timeout =
        failureOf<VideoTimeoutError>(waitForDuration(source.reader(), source.updates(), 50ms));
    EXPECT_EQ(timeout.message(), "Video metadata was not ready within 0:00:00.050000.");
    EXPECT_EQ(timeout.timeout(), 50ms);
    EXPECT_FALSE(source.listened());
}

TEST(VideoWaits, SeekRunsOnceAndCompletesWithinTwoSecondsOfTheTarget) {
    ScriptedUpdates source;
    int seeks = 0;
    // The updates are scheduled from inside the seek, so none of them can arrive unless the action
    // has run.
    const VideoSeekAction seek = [&]() -> QCoro::Task<void> {
        ++seeks;
        source.sendLater({10s, 87s, 88500ms, 90s});
        co_return;
    };
    // 87s is 3s short of the target and is passed over; 88.5s is 1.5s short and is the first value
    // near enough.
    EXPECT_EQ(runTask(seekAndConfirm(source.reader(), source.updates(), seek, 90s, 10s)), 88500ms);
    EXPECT_EQ(seeks, 1);

    // The position after the seek counts first.
    const VideoSeekAction jump = [&]() -> QCoro::Task<void> {
        // The seek sends no update, so success depends on reading the position again after it.
        source.current = 91s;
        co_return;
    };
    EXPECT_EQ(runTask(seekAndConfirm(source.reader(), source.updates(), jump, 90s, 10s)), 91s);

    // Left at 91s, the position would already satisfy the next wait.
    source.current = 0s;
    const VideoSeekAction nowhere = []() -> QCoro::Task<void> { co_return; };
    EXPECT_EQ(
        failureOf<VideoTimeoutError>(seekAndConfirm(source.reader(), source.updates(), nowhere, 90s, 40ms))
            .message(),
        "Video did not reach 0:01:30.000000 within 0:00:00.040000.");
}

TEST(VideoWaits, ANegativeTargetFailsBeforeTheSeekRuns) {
    ScriptedUpdates source;
    int seeks = 0;
    const VideoSeekAction seek = [&]() -> QCoro::Task<void> {
        ++seeks;
        co_return;
    };
    const auto error =
        failureOf<VideoArgumentError>(seekAndConfirm(source.reader(), source.updates(), seek, -1ms));
    EXPECT_EQ(error.name(), "target");
    EXPECT_EQ(error.problem(), "must not be negative");
    // The count shows that the argument check comes before the action, not after it.
    EXPECT_EQ(seeks, 0);
    EXPECT_EQ(failureOf<VideoArgumentError>(waitForProgress(source.reader(), source.updates(), -1s)).name(),
              "target");
}

TEST(VideoWaits, ProgressNeedsFiftyMillisecondsBeyondTheTarget) {
    ScriptedUpdates source;
    source.current = 10s;
    // With a target of 10s, 10049ms is one millisecond short. 10050ms is exactly fifty beyond and
    // passes, so the bound is inclusive.
    source.sendLater({10049ms, 10050ms, 11s});
    EXPECT_EQ(runTask(waitForProgress(source.reader(), source.updates(), 10s, 10s)), 10050ms);

    EXPECT_EQ(
        failureOf<VideoTimeoutError>(waitForProgress(source.reader(), source.updates(), 10s, 30ms)).message(),
        "Playback did not advance beyond 0:00:10.000000 within 0:00:00.030000.");
}

TEST(VideoWaits, AnErrorUpdateFailsTheWaitWithItsText) {
    ScriptedUpdates source;
    // The timer delays the error until the wait is listening. With a limit of 10s, the failure is
    // the error's own and not a timeout.
    QTimer::singleShot(0, &source, [&] { Q_EMIT source.error(QStringLiteral("HTTP error 403 Forbidden")); });
    const auto error = failureOf<VideoEngineError>(waitForDuration(source.reader(), source.updates(), 10s));
    EXPECT_EQ(error.message(), "HTTP error 403 Forbidden");
    EXPECT_FALSE(source.listened());
}

} // namespace

#include "VideoWaitsTest.moc"
