/*
 * Checks how Qt's application state and window visibility combine into the app's lifecycle state,
 * first as a plain table of inputs and then with a real window. A third test checks what raising
 * does to a minimised window and to a popup. The window tests wait for exposure before they act,
 * so they need a platform that really shows windows.
 */
#include "host/LinuxPlatform.h"
#include "host/SingleInstance.h"
#include "testsupport/TestSupport.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace hlv;

namespace {

TEST(DesktopLifecycle, FocusLossIsNotTheBackground) {
    struct Case {
        Qt::ApplicationState qt;
        bool windowShown;
        AppLifecycleState expected;
    };
    const Case cases[] = {
        {Qt::ApplicationActive, true, AppLifecycleState::resumed},
        {Qt::ApplicationInactive, true, AppLifecycleState::inactive}, // another program has the focus
        {Qt::ApplicationInactive, false, AppLifecycleState::hidden},  // minimised or hidden
        {Qt::ApplicationActive, false, AppLifecycleState::hidden},
        {Qt::ApplicationHidden, true, AppLifecycleState::hidden},
        {Qt::ApplicationSuspended, true, AppLifecycleState::paused},
    };
    for (const Case& c : cases) {
        const AppLifecycleState state = host::desktopLifecycleState(c.qt, c.windowShown);
        EXPECT_EQ(state, c.expected) << c.qt << " shown=" << c.windowShown;
    }
    EXPECT_FALSE(isBackground(AppLifecycleState::inactive));
    EXPECT_TRUE(isBackground(AppLifecycleState::hidden));
}

TEST(DesktopLifecycle, HidingTheOnlyWindowIsTheBackgroundAndShowingItReturns) {
    host::GuiAppLifecycle lifecycle;
    QWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The state follows window events, so it is polled instead of read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isBackground(lifecycle.state()); }));

    // Attached only after the state has settled, so the spy counts the hide and the show and not
    // the first appearance.
    QSignalSpy changes(&lifecycle, &AppLifecycle::stateChanged);
    window.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lifecycle.state() == AppLifecycleState::hidden; }));
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isBackground(lifecycle.state()); }));
    // One change to hidden and one back make two; a lower bound leaves room for steps in between,
    // such as inactive before resumed.
    EXPECT_GE(changes.size(), 2);
}

} // namespace

namespace {

// What the running program does when a second start asks for it: its minimised main window comes back and
// is shown; a popup stays as it was.
TEST(SingleInstanceWindow, RaisingBringsAMinimisedWindowBack) {
    QWindow main;
    main.resize(200, 100);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.showMinimized();
    QWindow popup;
    popup.setFlags(Qt::Popup);

    host::raiseWindows();
    EXPECT_FALSE(main.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(popup.isVisible());
}

} // namespace
