/*
 * Checks the view-allowance arithmetic against a table, then drives controllers with services from
 * the harness's registry against its simulator. Opening a controller only starts its load, so a
 * test that needs the result waits for it to settle, and after a submit it waits for submitting to
 * drop. Faults are added before the request they are meant to hit. A request number taken from the
 * simulator marks the point from which later requests are counted.
 */
#include "auth/tests/AuthHarness.h"

#include "catalog/CourseRepository.h"
#include "screens/profile/ProfileController.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace hlv;
using hlv::authtest::AuthHarness;

namespace {

// The expected texts are written out by hand, so rounding, saturation and the dashes are checked
// together with the formatting.
TEST(ViewAllowance, FiguresOfOneCourse) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    struct Case {
        qint64 granted, remaining;
        const char *grantedText, *usedText, *remainingText;
    };
    // The last three rows reach the edges of the arithmetic. The largest grant minus the smallest
    // remainder overflows and is held at the maximum. With 1 remaining, used is one below the
    // grant, too large for the integer formula, and the floating-point branch rounds it to 100 %.
    // With half remaining, the same branch gives 50 %.
    const Case cases[] = {
        {10, 4, "10", "6 (60%)", "4"},
        {0, 0, "—", "—", "—"},
        {3, 5, "3", "0 (0%)", "5"}, // more left than granted: nothing used
        {3, 1, "3", "2 (67%)", "1"},
        {0, 2, "0", "0 (0%)", "2"},  // figures without a grant: 0 %
        {8, 7, "8", "1 (13%)", "7"}, // 12.5 % rounds away from zero
        {8, 1, "8", "7 (88%)", "1"}, // 87.5 %
        {-3, 0, "—", "—", "—"},
        {5, -5, "5", "10 (100%)", "-5"}, // more used than granted is held at 100 %
        {kMax, kMin, "9223372036854775807", "9223372036854775807 (100%)", "-9223372036854775808"},
        {kMax, 1, "9223372036854775807", "9223372036854775806 (100%)", "1"},
        {kMax, kMax / 2, "9223372036854775807", "4611686018427387904 (50%)", "4611686018427387903"},
    };
    for (const Case& c : cases) {
        const ViewAllowance a = ViewAllowance::of(c.granted, c.remaining);
        // Names the failing row, since all rows share the same three expectations.
        const std::string label = std::to_string(c.granted) + "/" + std::to_string(c.remaining);
        EXPECT_EQ(a.grantedText(), QString::fromUtf8(c.grantedText)) << label;
        EXPECT_EQ(a.usedText(), QString::fromUtf8(c.usedText)) << label;
        EXPECT_EQ(a.remainingText(), QString::fromUtf8(c.remainingText)) << label;
    }
}

const QString kUser = QStringLiteral("hocvien@hlv.vn");
const QString kPassword = QStringLiteral("hocvien123");
// Ends in a wildcard because the request path ends in the user's id.
const QString kCourseList = QStringLiteral("/halvenor/api/courses/users/.*");
const QString kChangePath = QStringLiteral("/halvenor/api/users/changePassword");

// A new fixture, and with it a new harness, is built for each test, so the tests share no
// controller or session.
class Profile : public ::testing::Test {
protected:
    UserSession signIn(bool remember = true) {
        return runTask(h.registry->get<AccountService>()->signIn(kUser, kPassword, remember));
    }
    // Returns while the load is still under way: the status is Loading until the event loop has
    // run.
    std::unique_ptr<ProfileController> open(const UserSession& session) {
        auto controller = std::make_unique<ProfileController>(session, h.registry->get<CourseRepository>(),
                                                              h.registry->get<AccountService>());
        controller->load(session.idUser);
        return controller;
    }
    // Runs the event loop while it polls, which the waiting coroutines need in order to resume;
    // gives up after 20 seconds.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }
    // Failed and SessionEnded count as settled too, so callers still have to check which status
    // was reached. A running password change is not covered, as the status stays Loaded meanwhile.
    static bool settled(const ProfileController& c) {
        return c.status() != ProfileController::Status::Initial &&
               c.status() != ProfileController::Status::Loading;
    }
    int changeRequests(qint64 since) {
        // Counts list entries equal to the whole line, method and path, so other requests after
        // the marker do not disturb the number.
        return static_cast<int>(h.requestLines(since).count(QStringLiteral("PUT ") + kChangePath));
    }

    AuthHarness h;
};

TEST_F(Profile, LoadsTheStudentAndTheEnrolledCourses) {
    const UserSession session = signIn();
    auto controller = open(session);
    EXPECT_EQ(controller->status(), ProfileController::Status::Loading);
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    ASSERT_EQ(controller->status(), ProfileController::Status::Loaded) << controller->message().toStdString();

    EXPECT_EQ(controller->studentName(), "Nguyễn Văn An");
    EXPECT_EQ(controller->studentEmail(), kUser);
    const QVariantList rows = controller->courseRows();
    ASSERT_EQ(rows.size(), 6);
    const QVariantMap first = rows[0].toMap();
    EXPECT_EQ(first["title"].toString(), "TIẾNG ANH GIAO TIẾP CƠ BẢN");
    EXPECT_EQ(first["granted"].toString(), "10");
    // 10 granted and 8 remaining leave 2 used: (2 * 200 + 10) / 20 = 20 %.
    EXPECT_EQ(first["used"].toString(), "2 (20%)");
    EXPECT_EQ(first["remaining"].toString(), "8");
    QStringList paused;
    for (const QVariant& row : rows)
        if (row.toMap()["paused"].toBool())
            paused.append(row.toMap()["id"].toString());
    EXPECT_EQ(paused, QStringList{"103"});
}

TEST_F(Profile, AFailedLoadIsRetriedForTheSameUserAndATakeoverEndsTheSession) {
    const UserSession session = signIn();
    // Set before open(), which starts the request at once. The retry below expects a normal answer
    // although nothing removes the fault.
    h.sim.addFault({{"method", "GET"}, {"path", kCourseList}, {"action", "status"}, {"status", 503}});
    auto controller = open(session);
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    ASSERT_EQ(controller->status(), ProfileController::Status::Failed);
    EXPECT_TRUE(controller->message().contains("503")) << controller->message().toStdString();

    // Nothing to change while the page shows the failure.
    const qint64 before = h.sim.lastRequest();
    controller->setOldPassword(kPassword);
    EXPECT_FALSE(controller->submit());
    // Goes past submit() to reach the coroutine's own check of the status, which has to refuse the
    // change as well.
    runTask(controller->changePasswordAsync(controller->request()));
    EXPECT_EQ(controller->status(), ProfileController::Status::Failed);

    // Publishes Loading before it returns, so the wait below cannot be satisfied by the old
    // failure.
    controller->retry();
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    EXPECT_EQ(controller->status(), ProfileController::Status::Loaded);
    EXPECT_EQ(controller->courseRows().size(), 6);
    // Covers both attempts made in the failed state: neither sent anything.
    EXPECT_EQ(changeRequests(before), 0);
    // retry() takes no id, so the request line is the evidence that the controller reused the one
    // from the first load.
    bool askedForTheUser = false;
    for (const QString& line : h.requestLines(before))
        askedForTheUser |= line.endsWith(QStringLiteral("/courses/users/") + session.idUser);
    EXPECT_TRUE(askedForTheUser);

    // Another device takes the account over: the next load ends the session and says so once.
    h.sim.takeover(session.idUser);
    auto again = open(session);
    // Attached after the load has started but before the event loop runs again, in time for the
    // outcome.
    QSignalSpy ended(again.get(), &ProfileController::sessionEnded);
    ASSERT_TRUE(waitFor([&] { return settled(*again); }));
    EXPECT_EQ(again->status(), ProfileController::Status::SessionEnded);
    EXPECT_FALSE(again->message().isEmpty());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toString(), again->message());
}

TEST_F(Profile, ARefusedChangeKeepsTheTypedTextsAndShowsWhy) {
    auto controller = open(signIn());
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    const qint64 before = h.sim.lastRequest();

    struct Case {
        QString oldText, newText, confirmation, error;
        bool sent;
    };
    // The first three cases are turned down before a request goes out; only the wrong old password
    // reaches the service and comes back with its message.
    const Case cases[] = {
        {"", "matkhaumoi", "matkhaumoi", "Vui lòng nhập mật khẩu cũ", false},
        {kPassword, kPassword, kPassword, "Mật khẩu mới phải khác mật khẩu cũ", false},
        {kPassword, "matkhaumoi", "matkhaukhac", "Mật khẩu xác nhận không trùng khớp", false},
        {"saimatkhau", "matkhaumoi", "matkhaumoi", "Mật khẩu không đúng.", true},
    };
    int sent = 0;
    for (const Case& c : cases) {
        controller->setOldPassword(c.oldText);
        controller->setNewPassword(c.newText);
        controller->setConfirmation(c.confirmation);
        ASSERT_TRUE(controller->submit());
        ASSERT_TRUE(waitFor([&] { return !controller->submitting(); }));
        EXPECT_EQ(controller->error(), c.error);
        EXPECT_FALSE(controller->succeeded());
        EXPECT_EQ(controller->oldPassword(), c.oldText);
        EXPECT_EQ(controller->newPassword(), c.newText);
        EXPECT_EQ(controller->confirmation(), c.confirmation);
        sent += c.sent ? 1 : 0;
        // The expected number is a running total: 0 after each of the first three cases, 1 after
        // the fourth.
        EXPECT_EQ(changeRequests(before), sent) << c.error.toStdString();
    }
    EXPECT_EQ(controller->courseRows().size(), 6) << "the course list went with the failure";
}

TEST_F(Profile, ASuccessfulChangeClearsTheFieldsAndKeepsTheRememberedPasswordCurrent) {
    auto controller = open(signIn(true));
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    QSignalSpy changed(controller.get(), &ProfileController::passwordChanged);

    // A failure first: the next request clears its message.
    controller->setOldPassword(kPassword);
    ASSERT_TRUE(controller->submit());
    ASSERT_TRUE(waitFor([&] { return !controller->submitting(); }));
    EXPECT_EQ(controller->error(), "Vui lòng nhập mật khẩu mới");

    // The delay holds the change open long enough to observe the submitting state and the refused
    // second submit.
    h.sim.addFault({{"method", "PUT"}, {"path", kChangePath}, {"action", "delay"}, {"delayMs", 300}});
    controller->setNewPassword("matkhaumoi1");
    controller->setConfirmation("matkhaumoi1");
    ASSERT_TRUE(controller->submit());
    EXPECT_TRUE(controller->submitting());
    EXPECT_EQ(controller->error(), "");
    EXPECT_FALSE(controller->submit()) << "a second submit while the first runs";
    ASSERT_TRUE(waitFor([&] { return !controller->submitting(); }));

    EXPECT_TRUE(controller->succeeded()) << controller->error().toStdString();
    EXPECT_EQ(controller->oldPassword(), "");
    EXPECT_EQ(controller->newPassword(), "");
    EXPECT_EQ(controller->confirmation(), "");
    // One signal for two finished changes: the earlier failure emitted none.
    EXPECT_EQ(changed.size(), 1);
    // Signing in with remember on stored the old password; the change has to replace it, or the
    // stored credentials would no longer match the account.
    const std::optional<Credentials> remembered = runTask(h.credentials()->load());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->userName, kUser);
    EXPECT_EQ(remembered->password, "matkhaumoi1");

    // Typing again keeps the success until the next request clears it.
    controller->setOldPassword("x");
    EXPECT_TRUE(controller->succeeded());
    // The success emptied the new password and its confirmation, so this change fails and the
    // signal count below stays at 1.
    ASSERT_TRUE(controller->submit());
    EXPECT_FALSE(controller->succeeded());
    ASSERT_TRUE(waitFor([&] { return !controller->submitting(); }));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(Profile, AControllerClosedWhileARequestRunsDropsTheOutcome) {
    const UserSession session = signIn(true);
    h.sim.addFault({{"method", "GET"}, {"path", kCourseList}, {"action", "delay"}, {"delayMs", 200}});
    auto loading = open(session);
    const qint64 before = h.sim.lastRequest();
    // The load is still waiting here. Its coroutine resumes during the later waits, finds the
    // controller gone and must return without touching it.
    loading.reset();

    auto controller = open(session);
    ASSERT_TRUE(waitFor([&] { return settled(*controller); }));
    h.sim.addFault({{"method", "PUT"}, {"path", kChangePath}, {"action", "delay"}, {"delayMs", 200}});
    controller->setOldPassword(kPassword);
    controller->setNewPassword("matkhaumoi2");
    controller->setConfirmation("matkhaumoi2");
    ASSERT_TRUE(controller->submit());
    // The coroutine holds its own reference to the account service, so the change can go on
    // without the controller.
    controller.reset();

    // The change itself still completes, remembered password included.
    ASSERT_TRUE(waitFor([&] {
        // With the controller gone, the stored credentials are where the end of the change can be
        // seen.
        const std::optional<Credentials> remembered = runTask(h.credentials()->load());
        return remembered && remembered->password == "matkhaumoi2";
    }));
    // Closing the controller neither stopped the request nor caused a second one.
    EXPECT_EQ(changeRequests(before), 1);
}

} // namespace
