/*
 * Exercises the route stack and the session gate that sits on it. The first tests push, close and
 * pop routes and watch the signals, the results and the lifetime of the holders. The Gate tests
 * run the registered services against an address that does not answer, so a restore or sign-in
 * ends on the sign-in page, and then check how an ended session unwinds the stack.
 */
#include "shell/Navigator.h"
#include "app/Registration.h"
#include "auth/AuthController.h"
#include "core/AppConfig.h"
#include "shell/RouteNameObserver.h"
#include "shell/SessionGate.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace hlv;

namespace {

// A route whose page has one state holder; the holder can close the route with a result.
struct Recorder {
    // QPointer turns null when its object is destroyed, so the tests can ask whether a holder is
    // still alive without owning it.
    QList<QPointer<QObject>> holders;
    QList<RouteCloser> closers;
    RouteBuilder builder() {
        // The lambda keeps `this`, so the Recorder must outlive every push that uses its builder.
        // Index i of both lists belongs to the i-th page built.
        return [this](const QVariant&, RouteCloser close) {
            auto* holder = new QObject;
            holders.append(holder);
            closers.append(close);
            return RoutePage{QUrl("qrc:/page.qml"), {{"holder", QVariant::fromValue(holder)}}, {holder}};
        };
    }
};

TEST(Navigator, RoutesByNameAndUnknownNamesShowTheNotFoundPage) {
    Navigator navigator{nullptr};
    Recorder recorder;
    navigator.addRoute("/profile", recorder.builder());
    QSignalSpy shown(&navigator, &Navigator::showPage);
    RouteNameObserver observer(&navigator);
    QSignalSpy names(&observer, &RouteNameObserver::currentRouteNameChanged);

    navigator.push("/profile");
    navigator.push("/nowhere", 42);
    // An unknown name keeps its own entry in the stack and only its page is the not-found one, so
    // the depth is now 3 above the root.
    navigator.push("/", {});
    ASSERT_EQ(shown.count(), 3);
    EXPECT_EQ(shown[0][1].toUrl(), QUrl("qrc:/page.qml"));
    EXPECT_EQ(shown[1][1].toUrl(), QUrl(Navigator::kNotFound));
    EXPECT_EQ(shown[2][1].toUrl(), QUrl(Navigator::kNotFound)) << "the root is never pushed";
    EXPECT_EQ(navigator.routeNames(), (QList<QString>{"/", "/profile", "/nowhere", "/"}));

    // Notified only when the topmost name changes: "/" on top of "/" above the root is no change.
    EXPECT_EQ(names.count(), 3);
    navigator.push("/", {});
    EXPECT_EQ(names.count(), 3);
    navigator.pop();
    EXPECT_EQ(names.count(), 3);
    navigator.pop();
    // The stack goes from "/", "/profile", "/nowhere", "/" to "/", "/profile", "/nowhere", so the
    // name on top changes for the fourth time.
    EXPECT_EQ(names.count(), 4);
    EXPECT_EQ(observer.currentRouteName(), "/nowhere");
    navigator.popToRoot();
    // Two routes go at once but the name is reported once: "/profile" never shows up as the
    // topmost route in between.
    EXPECT_EQ(names.count(), 5);
    EXPECT_EQ(observer.currentRouteName(), "/");
    EXPECT_FALSE(Navigator(nullptr).pop()) << "the root cannot be popped";
}

TEST(Navigator, RouteHoldersLiveAsLongAsTheRouteAndResultsReachThePusher) {
    Navigator navigator{nullptr};
    Recorder recorder;
    navigator.addRoute("/forget-password", recorder.builder());
    QSignalSpy covered(&navigator, &Navigator::routeCovered);
    QSignalSpy uncovered(&navigator, &Navigator::routeUncovered);

    QVariantList results;
    // push() returns the route's id, which later calls use to name this route even when another
    // one covers it.
    const int first = navigator.push("/forget-password", {}, [&](const QVariant& r) { results.append(r); });
    navigator.push("/forget-password", {}, [&](const QVariant& r) { results.append(r); });
    EXPECT_EQ(covered.count(), 1);
    EXPECT_EQ(covered[0][0].toInt(), first);
    EXPECT_EQ(navigator.holdersOf(first), QList<QObject*>{recorder.holders[0].data()});

    // Only the topmost route can close itself.
    recorder.closers[0](QString("early"));
    // The early close is dropped entirely: both routes stay and no result is delivered, as the
    // single entry in `results` shows below.
    EXPECT_EQ(navigator.depth(), 2);
    recorder.closers[1](QString("a@b.vn"));
    EXPECT_EQ(results, QVariantList{QString("a@b.vn")});
    EXPECT_EQ(uncovered.count(), 1);
    // No event loop is running here, so deferred deletions have to be delivered by hand before the
    // pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(recorder.holders[1]) << "the popped route's holder outlived it";
    EXPECT_TRUE(recorder.holders[0]);

    // A holder adopted by its page goes with the page, not before.
    QObject page;
    navigator.pageShown(first, &page);
    navigator.popToRoot();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(recorder.holders[0]);
    // popToRoot() also calls the pusher's callback, with an invalid QVariant because the route
    // closed without a result.
    EXPECT_EQ(results.size(), 2);
    EXPECT_FALSE(results[1].isValid());
    EXPECT_EQ(navigator.currentRouteName(), "/");
}

// The real sign-in wiring over fake platform components and an unreachable service.
class Gate : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfig::load(QVariantMap{{"hlv", QVariantMap{{"apiBaseUrl", "http://127.0.0.1:9/api"},
                                                        {"webBaseUrl", "http://127.0.0.1:9"}}}});
        registry = runTask(registerServices(platform.components()));
        auth = registry->get<AuthController>();
    }
    // The configuration is global, so it is reset to keep these addresses out of the next test.
    void TearDown() override { AppConfig::resetForTesting(); }

    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry;
    std::shared_ptr<AuthController> auth;
    Navigator navigator{nullptr};
    int signInStates = 0;
};

TEST_F(Gate, SendsTheRestoreAtStartAndMakesANewSignInHolderEachTime) {
    // The spy is connected before the gate is built, because the restore is sent from the gate's
    // constructor and no events run before the count is read.
    QSignalSpy published(auth.get(), &AuthController::stateChanged);
    SessionGate gate(auth.get(), &navigator,
                     [&] {
                         ++signInStates;
                         return new QObject;
                     },
                     {});
    EXPECT_GE(published.count(), 1) << "no restore was sent";
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == SessionGate::Page::SignIn; }, 10000));
    QPointer<QObject> firstHolder = gate.pageState();
    EXPECT_EQ(signInStates, 1);

    // The returned task is not awaited: the page must turn to Loading during the call itself, and
    // the failure arrives later through the event loop.
    auth->signIn("hocvien@hlv.vn", "x", false); // fails: nothing listens on port 9
    EXPECT_EQ(gate.page(), SessionGate::Page::Loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == SessionGate::Page::SignIn; }, 20000));
    // The failed attempt brings the sign-in page back with a second holder, and the first one is
    // released instead of being reused.
    EXPECT_EQ(signInStates, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(firstHolder);
}

TEST_F(Gate, AnEndedSessionReturnsToTheRootAfterTheFrameWithTheDefaultNotice) {
    // With both callbacks empty the gate still has to reach the sign-in page.
    SessionGate gate(auth.get(), &navigator, {}, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == SessionGate::Page::SignIn; }, 10000));
    navigator.push("/profile");
    navigator.push("/player");

    auth->sessionKicked(QString());
    EXPECT_EQ(gate.page(), SessionGate::Page::SessionEnded);
    EXPECT_EQ(gate.noticeMessage(), SessionGate::kDefaultNotice);
    EXPECT_EQ(navigator.depth(), 2) << "the pop must wait for the end of the frame";
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 0; }, 1000));

    // No acknowledge() comes between the two kicks, so the second message must replace the notice
    // already shown.
    auth->sessionKicked("Phiên đã kết thúc");
    EXPECT_EQ(gate.noticeMessage(), "Phiên đã kết thúc");
    gate.acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == SessionGate::Page::SignIn; }, 10000));
}

} // namespace
