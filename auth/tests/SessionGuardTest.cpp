/*
 * Tests when SessionGuard checks the session and what it does with the outcome. The check stays
 * open until the test releases it, and the app's lifecycle moves on command, so a test decides
 * exactly what happens while a check is in flight. Takeover messages are collected in a list by
 * the callback handed to start, and the number of calls shows how many checks began.
 */
#include "auth/SessionGuard.h"
#include "net/Errors.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QCoroSignal>

using namespace hlv;

namespace {

// A session check whose answer the test gives: each call waits until release() is called, then answers
// with the verdict `kicked` had when the call started.
class ControlledCheck : public QObject, public SessionCheck {
    Q_OBJECT
public:
    QCoro::Task<void> checkSession() override {
        ++calls;
        // Copied before the wait, because a test changes the flag while an earlier call is still
        // suspended.
        const bool kick = kicked;
        co_await qCoro(this, &ControlledCheck::released);
        if (kick)
            throw SessionKickedError(QStringLiteral("taken over"));
    }
    // The awaiting check resumes through the event loop: let it run to its end.
    void release() {
        // One signal wakes every waiting call, so a single release answers overlapping checks
        // together; with no call waiting it has no effect.
        Q_EMIT released();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    int calls = 0;
    bool kicked = false;
Q_SIGNALS:
    void released();
};

class Guard : public ::testing::Test {
protected:
    std::shared_ptr<ControlledCheck> check = std::make_shared<ControlledCheck>();
    std::shared_ptr<fakes::ManualLifecycle> lifecycle = std::make_shared<fakes::ManualLifecycle>();
    // A period long enough never to fire during a test: ticks are driven by hand where needed.
    SessionGuard guard{check, lifecycle, std::chrono::hours(1)};
    QStringList reports;
    SessionGuard::KickedCallback record = [this](const QString& m) { reports.append(m); };
};

TEST_F(Guard, ChecksAtStartAndOnReturnFromTheBackgroundOneAtATime) {
    guard.start(QStringLiteral("1001"), record);
    EXPECT_EQ(check->calls, 1);
    EXPECT_TRUE(guard.isChecking());

    // Leaving and returning would normally start a check, but the one from start has not been
    // answered yet.
    lifecycle->moveTo(AppLifecycleState::paused);
    lifecycle->moveTo(AppLifecycleState::resumed);
    EXPECT_EQ(check->calls, 1) << "no second check while one is in flight";
    check->release();
    EXPECT_FALSE(guard.isChecking());

    // Only coming back from minimised, hidden or suspended counts; a regained focus does not.
    const struct {
        AppLifecycleState from, to;
        bool checks;
    } moves[] = {
        {AppLifecycleState::inactive, AppLifecycleState::resumed, false},
        {AppLifecycleState::resumed, AppLifecycleState::inactive, false},
        {AppLifecycleState::hidden, AppLifecycleState::resumed, true},
        {AppLifecycleState::hidden, AppLifecycleState::paused, false},
        {AppLifecycleState::paused, AppLifecycleState::inactive, true},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << int(move.from) << " -> " << int(move.to));
        lifecycle->moveTo(move.from);
        // Taken after the move to the starting state, so that the count covers the one transition
        // being tested.
        const int before = check->calls;
        lifecycle->moveTo(move.to);
        EXPECT_EQ(check->calls - before, move.checks ? 1 : 0);
        // Ends the check this row may have started; left open, it would suppress the check that a
        // later row expects.
        check->release();
    }
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(Guard, AVerdictFromBeforeARestartIsDropped) {
    // The first start's check will say "taken over"; the guard is stopped and started again meanwhile.
    check->kicked = true;
    // This call has already noted the takeover verdict, so clearing the flag below affects the
    // second start's check alone.
    guard.start(QStringLiteral("1001"), record);
    guard.stop();
    check->kicked = false;
    guard.start(QStringLiteral("1002"), record);
    EXPECT_EQ(check->calls, 2) << "the new start checks at once, whatever the old check is doing";
    // Both calls finish here, the old one by throwing. Its verdict belongs to user 1001's stopped
    // run and must neither report nor stop the run for 1002.
    check->release();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(guard.isRunning());
    EXPECT_FALSE(guard.isChecking());
}

TEST_F(Guard, StartingTwiceKeepsOneTimerAndOneObserver) {
    guard.start(QStringLiteral("1001"), record);
    check->release();
    guard.start(QStringLiteral("1001"), record);
    check->release();
    EXPECT_TRUE(guard.hasTimer());
    lifecycle->moveTo(AppLifecycleState::paused);
    lifecycle->moveTo(AppLifecycleState::resumed);
    // Two checks come from the two starts and one from the return. A leftover second observer
    // would be masked here by the rule of one check at a time, so the count speaks for the checks
    // actually made.
    EXPECT_EQ(check->calls, 3) << "one foreground check, not one per start";
    check->release();
}

TEST_F(Guard, ATakeoverStopsTheGuardAndIsReportedOnce) {
    check->kicked = true;
    guard.start(QStringLiteral("1001"), record);
    check->release();
    EXPECT_EQ(reports, QStringList{"taken over"});
    EXPECT_FALSE(guard.isRunning());
    EXPECT_FALSE(guard.hasTimer());
    EXPECT_FALSE(guard.isObserving());
    // Goes through the lifecycle again to show that a stopped guard no longer reacts: the count
    // stays at the one check from start.
    lifecycle->moveTo(AppLifecycleState::paused);
    lifecycle->moveTo(AppLifecycleState::resumed);
    EXPECT_EQ(check->calls, 1);
}

TEST_F(Guard, OtherFailuresKeepItRunning) {
    struct Failing : SessionCheck {
        QCoro::Task<void> checkSession() override {
            ++calls;
            throw std::runtime_error("offline");
            // Never reached, but its presence makes the function a coroutine, so the exception is
            // kept in the task and appears when the guard awaits it, not at the call.
            co_return;
        }
        int calls = 0;
    };
    auto failing = std::make_shared<Failing>();
    SessionGuard g(failing, lifecycle, std::chrono::hours(1));
    g.start(QStringLiteral("1001"), record);
    // This check fails without suspending, so the guard has already dealt with the error when
    // start returns and no release is needed.
    EXPECT_TRUE(g.isRunning());
    EXPECT_FALSE(g.isChecking());
    g.lifecycleChanged(AppLifecycleState::hidden);
    g.lifecycleChanged(AppLifecycleState::resumed);
    // One check from start and one from hidden to resumed: an ordinary failure neither stops the
    // guard nor leaves it marked as busy.
    EXPECT_EQ(failing->calls, 2);
    EXPECT_TRUE(reports.isEmpty());
    g.stop();
    // The states are handed to the guard directly, so it must ignore them by itself once stopped,
    // even without an observer being involved.
    g.lifecycleChanged(AppLifecycleState::hidden);
    g.lifecycleChanged(AppLifecycleState::resumed);
    EXPECT_EQ(failing->calls, 2);
}

} // namespace

#include "SessionGuardTest.moc"
