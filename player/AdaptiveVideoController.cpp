/*
 * Turns the durations and positions an engine reports into single awaited results with a time
 * limit. The three public waits differ in the values they accept, in whether an action runs first
 * and in the text of their timeout error. One shared helper subscribes to the updates, runs the
 * action, checks the current value and then suspends until an accepted value, an error update or
 * the timer settles the result.
 */
#include "player/AdaptiveVideoController.h"

#include "core/OneShot.h"

#include <QTimer>

#include <cstdlib>

namespace hlv {

namespace {

using namespace std::chrono_literals;

// Zero is allowed. The callers are coroutines, so the exception reaches whoever awaits their task,
// and it comes before any subscription or seek.
void requireNonNegative(VideoDuration target) {
    if (target < VideoDuration::zero())
        throw VideoArgumentError(QStringLiteral("target"), QStringLiteral("must not be negative"));
}

// The common shape of every wait: listens to the updates (and their errors) from before `action` runs,
// then checks the current value, then each update, until `accept` takes one or the time runs out.
QCoro::Task<VideoDuration> waitFor(VideoDurationReader current, VideoUpdates updates,
                                   std::function<bool(VideoDuration)> accept, VideoSeekAction action,
                                   VideoDuration timeout, QString timeoutMessage) {
    auto outcome = std::make_shared<detail::OneShot<VideoDuration>>();
    // Owns the connections and the timer: they end with this wait, however it ends.
    QObject context;
    // Connected ahead of the action, since an update sent while the seek is still running would
    // otherwise be lost.
    updates.onValue(&context, [outcome, accept](VideoDuration value) {
        if (accept(value))
            outcome->resolve(value);
    });
    updates.onError(&context, [outcome](const QString& error) { outcome->fail(VideoEngineError(error)); });
    auto* timer = new QTimer(&context);
    timer->setSingleShot(true);
    // Qt's default coarse timer may be about 5 percent off, which is a whole second on a 20 s
    // limit.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context, [outcome, timeoutMessage, timeout] {
        outcome->fail(VideoTimeoutError(timeoutMessage, timeout));
    });
    // The clock starts before the action, so a seek that takes 5 s of a 12 s limit leaves 7 s for
    // its confirmation.
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));

    // An empty action is skipped. If the action throws, the exception leaves the wait, and
    // destroying the context removes the connections and the timer.
    if (action) {
        auto acting = action();
        co_await acting;
    }
    // Needed when the value was reached before the wait began: the engine may then send no further
    // update.
    if (const VideoDuration now = current(); accept(now))
        outcome->resolve(now);
    co_return co_await *outcome;
}

} // namespace

QCoro::Task<VideoDuration> waitForDuration(VideoDurationReader current, VideoUpdates updates,
                                           VideoDuration timeout) {
    // Strictly above zero, so an engine that still reports 0 does not count as ready.
    const std::function<bool(VideoDuration)> positive = [](VideoDuration d) {
        return d > VideoDuration::zero();
    };
    const VideoSeekAction none;
    const QString message =
        QStringLiteral("Video metadata was not ready within %1.").arg(formatVideoDuration(timeout));
    auto wait = waitFor(std::move(current), std::move(updates), positive, none, timeout, message);
    co_return co_await wait;
}

QCoro::Task<VideoDuration> seekAndConfirm(VideoDurationReader current, VideoUpdates updates,
                                          VideoSeekAction seek, VideoDuration target, VideoDuration timeout) {
    requireNonNegative(target);
    // The window is inclusive on both sides: a target of 60 s accepts 58 s to 62 s.
    const std::function<bool(VideoDuration)> near = [target](VideoDuration p) {
        return std::chrono::abs(p - target) <= 2s;
    };
    const QString message = QStringLiteral("Video did not reach %1 within %2.")
                                .arg(formatVideoDuration(target), formatVideoDuration(timeout));
    auto wait = waitFor(std::move(current), std::move(updates), near, std::move(seek), timeout, message);
    co_return co_await wait;
}

QCoro::Task<VideoDuration> waitForProgress(VideoDurationReader current, VideoUpdates updates,
                                           VideoDuration target, VideoDuration timeout) {
    requireNonNegative(target);
    // The margin keeps a picture standing still at the target from counting as progress: from 10
    // s, the position must reach 10.05 s.
    const std::function<bool(VideoDuration)> beyond = [target](VideoDuration p) {
        return p >= target + 50ms;
    };
    const VideoSeekAction none;
    const QString message = QStringLiteral("Playback did not advance beyond %1 within %2.")
                                .arg(formatVideoDuration(target), formatVideoDuration(timeout));
    auto wait = waitFor(std::move(current), std::move(updates), beyond, none, timeout, message);
    co_return co_await wait;
}

} // namespace hlv
