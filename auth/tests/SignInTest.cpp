#include "auth/tests/AuthHarness.h"
#include "net/Errors.h"

#include <QRegularExpression>
#include <QTimer>

using namespace hlv;
using namespace hlv::authtest;

namespace {

const QString kUser = QStringLiteral("hocvien@hlv.vn");
const QString kPassword = QStringLiteral("hocvien123");

// Collects the diagnostic lines written while it lives.
struct LogCapture {
    LogCapture() {
        lines().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { lines().append(m); });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
};

TEST(SignIn, BridgesTheRememberMeCookiesIntoARegisteredWebSession) {
    AuthHarness h;
    // A password with blanks is sent and remembered as typed; the user name is trimmed.
    h.sim.control("PUT", QStringLiteral("users/1001"), {{"password", " mật khẩu "}});
    const qint64 before = h.sim.lastRequest();
    const UserSession session = runTask(h.repository()->signIn(
        QStringLiteral("  ") + kUser + QStringLiteral(" "), QStringLiteral(" mật khẩu "), true));

    EXPECT_EQ(session.idUser, "1001");
    EXPECT_FALSE(session.name.isEmpty());
    ASSERT_TRUE(session.phpSessionId);
    EXPECT_TRUE(session.hasCookieTokens());
    EXPECT_EQ(h.sessions()->load(), session);

    const QJsonObject login = h.firstRequest(before, "PUT", "/users/login");
    EXPECT_EQ(login["form"].toObject()["userName"].toString(), kUser);
    EXPECT_EQ(login["form"].toObject()["password"].toString(), " mật khẩu ");
    EXPECT_EQ(login["form"].toObject()["pf"].toString(), "macos");
    EXPECT_FALSE(login["form"].toObject().contains("av"));
    const QString deviceKey = login["form"].toObject()["tks"].toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(deviceKey).hasMatch());
    EXPECT_EQ(h.deviceKeys()->current(), deviceKey);

    const QJsonObject registration = h.firstRequest(before, "PUT", "/users/session");
    EXPECT_EQ(registration["form"].toObject()["sessionID"].toString(), *session.phpSessionId);
    EXPECT_TRUE(h.requestLines(before).filter(QStringLiteral("POST /dang-nhap")).isEmpty())
        << "no form fallback";

    const auto remembered = runTask(h.credentials()->load());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*remembered, (Credentials{kUser, QStringLiteral(" mật khẩu ")}));
    EXPECT_NO_THROW(runTask(h.repository()->checkSession()));
}

TEST(SignIn, FallsBackToTheSiteFormWhenTheBridgeLandsOnTheSignInPage) {
    AuthHarness h;
    h.sim.addFault({{"method", "GET"},
                    {"path", "/dang-nhap"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", "<form><input name=\"txtEmail\"></form>"},
                    {"contentType", "text/html"}});
    const qint64 before = h.sim.lastRequest();
    const UserSession session = runTask(h.repository()->signIn(kUser, kPassword, false));
    ASSERT_TRUE(session.phpSessionId);
    const QJsonObject form = h.firstRequest(before, "POST", "/dang-nhap");
    EXPECT_EQ(form["form"].toObject()["txtEmail"].toString(), kUser);
    EXPECT_NO_THROW(runTask(h.repository()->checkSession()));
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt) << "not remembered";
}

TEST(SignIn, RefusalsCarryTheServiceMessages) {
    AuthHarness h;
    EXPECT_EQ(apiErrorOf(h.repository()->signIn(kUser, QStringLiteral("wrong"), true)),
              "Sai tên đăng nhập hoặc mật khẩu");
    EXPECT_EQ(apiErrorOf(
                  h.repository()->signIn(QStringLiteral("bikhoa@hlv.vn"), QStringLiteral("bikhoa123"), true)),
              "Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại.");
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt) << "failed sign-ins remember nothing";

    // Empty cookie tokens end the sign-in without trying the site's form.
    h.sim.addFault({{"method", "GET"},
                    {"path", ".*/users/cookie/.*"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", R"({"IDCookie":"","newToken":""})"}});
    const qint64 before = h.sim.lastRequest();
    EXPECT_EQ(apiErrorOf(h.repository()->signIn(kUser, kPassword, false)),
              "Cookie API returned empty IDCookie/newToken");
    EXPECT_TRUE(h.requestLines(before).filter(QStringLiteral("POST /dang-nhap")).isEmpty());

    // Both web paths failing give the combined message.
    h.sim.addFault({{"method", "*"},
                    {"path", "/dang-nhap|/khoa-hoc"},
                    {"action", "status"},
                    {"status", 503},
                    {"times", 10}});
    const QString combined = apiErrorOf(h.repository()->signIn(kUser, kPassword, false));
    EXPECT_TRUE(
        combined.startsWith(QStringLiteral("Đăng nhập API OK nhưng không tạo được phiên web.\nCookie API: ")))
        << combined.toStdString();
    EXPECT_TRUE(combined.contains(QStringLiteral("\nWeb form: "))) << combined.toStdString();
}

TEST(SignIn, AFailingSessionRegistrationIsLoggedMaskedAndStillSignsIn) {
    AuthHarness h;
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/session"}, {"action", "status"}, {"status", 500}});
    LogCapture log;
    const UserSession session = runTask(h.repository()->signIn(kUser, kPassword, false));
    ASSERT_TRUE(session.phpSessionId);
    const QStringList lines = LogCapture::lines().filter(QStringLiteral("SessionOne register failed"));
    ASSERT_EQ(lines.size(), 1);
    const QString sid = *session.phpSessionId;
    EXPECT_EQ(lines.first(),
              QStringLiteral("SessionOne register failed userId=1001 sid(len=%1,tail=%2) err=TransportError")
                  .arg(sid.size())
                  .arg(sid.right(4)));
    EXPECT_FALSE(lines.first().contains(sid));
}

TEST(SignIn, ASecureStoreThatRefusesDoesNotStopTheSignIn) {
    AuthHarness h;
    h.platform.secureStore->failure = QStringLiteral("access denied");
    LogCapture log;
    EXPECT_NO_THROW(runTask(h.repository()->signIn(kUser, kPassword, true)));
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt);
    EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("CredentialsStore secure read failed: ")).size(), 1);
}

class Controller : public ::testing::Test {
protected:
    AuthController& controller() { return *h.registry->get<AuthController>(); }
    AuthHarness h;
};

TEST_F(Controller, SignInSignOutAndDeviceKeys) {
    EXPECT_EQ(controller().status(), AuthController::Status::Initial);

    controller().signIn(kUser, kPassword, true);
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    EXPECT_EQ(controller().sessionValue().idUser, "1001");
    const auto firstKey = h.deviceKeys()->current();

    controller().signIn(kUser, kPassword, true);
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    ASSERT_TRUE(firstKey && h.deviceKeys()->current());
    EXPECT_NE(*firstKey, *h.deviceKeys()->current()) << "every sign-in makes a new device key";

    controller().signOut();
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_EQ(controller().messageText(), "Đã đăng xuất");
    EXPECT_FALSE(h.deviceKeys()->current());
    EXPECT_FALSE(h.sessions()->load());
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt) << "the user's own sign-out forgets the pair";
    EXPECT_FALSE(h.registry->get<SessionGuard>()->isRunning());
}

TEST_F(Controller, FailuresBecomeSignedOutMessages) {
    controller().signIn(kUser, QStringLiteral("wrong"), false);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_EQ(controller().messageText(), "Sai tên đăng nhập hoặc mật khẩu");

    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/login"}, {"action", "status"}, {"status", 502}});
    controller().signIn(kUser, kPassword, false);
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_TRUE(controller().messageText().startsWith(QStringLiteral("Đăng nhập thất bại: ")))
        << controller().messageText().toStdString();
}

TEST_F(Controller, RestoreSignsInFromTheRememberedPair) {
    runTask(h.credentials()->save(kUser, kPassword));
    controller().restore();
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    EXPECT_TRUE(h.registry->get<SessionGuard>()->isRunning());

    // The service unreachable: signed out quietly, the pair kept for next time.
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/login"}, {"action", "close"}});
    controller().restore();
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_FALSE(controller().hasMessage());
    EXPECT_TRUE(runTask(h.credentials()->load()));
    EXPECT_FALSE(h.sessions()->load()) << "a restore that fails leaves a clean slate";

    // A wrong remembered password: the service's refusal is shown.
    runTask(h.credentials()->save(kUser, QStringLiteral("old password")));
    controller().restore();
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_EQ(controller().messageText(), "Sai tên đăng nhập hoặc mật khẩu");
}

TEST_F(Controller, RestoreWithoutRememberedCredentialsEndsSignedOut) {
    controller().restore();
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_FALSE(controller().hasMessage());
}

TEST(Takeover, FoundByTheGuardWithinOnePeriodAndReportedOnce) {
    AuthHarness h;
    // The application's services, with a guard that checks every 50 ms instead of 12 s.
    auto guard =
        std::make_shared<SessionGuard>(h.repository(), h.platform.lifecycle, std::chrono::milliseconds(50));
    AuthController controller(h.registry->get<AccountService>(), guard);
    int ended = 0;
    QObject::connect(&controller, &AuthController::stateChanged,
                     [&] { ended += controller.status() == AuthController::Status::SessionEnded; });

    controller.signIn(kUser, kPassword, true);
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedIn));
    h.sim.takeover(QStringLiteral("1001"));
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SessionEnded));
    EXPECT_EQ(controller.messageText(), SessionKickedError::defaultMessage());
    EXPECT_FALSE(guard->isRunning());
    EXPECT_FALSE(guard->hasTimer()) << "a stopped guard has nothing left to report with";
    EXPECT_EQ(ended, 1);

    controller.acknowledgeSessionEnd();
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedOut));
    EXPECT_FALSE(controller.hasMessage());
    EXPECT_TRUE(runTask(h.credentials()->load())) << "acknowledging keeps the remembered pair";
}

TEST(ReestablishWebSession, RepairsAnExpiredWebSessionAndReportsATakeover) {
    AuthHarness h;
    const UserSession first = runTask(h.repository()->signIn(kUser, kPassword, false));
    h.sim.control("POST", QStringLiteral("expire-web-sessions"), {{"user", "1001"}});
    const UserSession repaired = runTask(h.repository()->reestablishWebSession());
    ASSERT_TRUE(repaired.phpSessionId);
    EXPECT_NE(*repaired.phpSessionId, *first.phpSessionId);
    EXPECT_EQ(h.sessions()->load(), repaired);

    h.sim.takeover(QStringLiteral("1001"));
    EXPECT_THROW(runTask(h.repository()->reestablishWebSession()), SessionKickedError);
}

} // namespace
