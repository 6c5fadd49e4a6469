/*
 * Exercises signing in, restoring, checking and ending a session against a simulated service, by
 * running repository tasks directly or by driving a controller and waiting for its status. Tests
 * that look at traffic take the number of the last request first and then search only what came
 * after it, and failures are provoked by adding faults to the simulator. Where the order of
 * asynchronous steps matters, fakes built on signals suspend a step until the test releases it, so
 * that a sign-out, a takeover or a destruction lands exactly in between.
 */
#include "auth/tests/AuthHarness.h"
#include "core/Log.h"
#include "host/JsonPreferencesStore.h"
#include "net/Errors.h"
#include "testsupport/FileSizeLimit.h"

#include <QCoroSignal>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace hlv;
using namespace hlv::authtest;

namespace {

// The tests expect the service to know this account as user 1001, so the id appears literally in
// simulator controls and expectations.
const QString kUser = QStringLiteral("hocvien@hlv.vn");
const QString kPassword = QStringLiteral("hocvien123");

// A secure store whose writes wait at their start while `hold` is set, until release(): a sign-in that
// remembers its pair stops there, at its very last step.
class HeldSecureStore : public QObject, public fakes::MemorySecureStore {
    Q_OBJECT
public:
    // The parameters are taken by value because the coroutine can outlive its caller's arguments
    // while it is suspended; its frame then holds its own copies.
    QCoro::Task<void> write(QString key, QString value) override {
        if (hold) {
            // This is emitted before the wait for `released` begins, so a slot that called
            // release() straight from it would be too early and the write would stay suspended.
            // Release only once control is back in the test.
            Q_EMIT held();
            co_await qCoro(this, &HeldSecureStore::released);
        }
        co_await fakes::MemorySecureStore::write(key, value);
        // Emitted once per finished write, after the value is stored. Remembering a pair writes
        // two entries, so a complete remembering sign-in gives two of these.
        Q_EMIT written();
    }
    void release() {
        // The flag must drop before the signal: the resumed sign-in may start its next write at
        // once, and with `hold` still set that write would stop again with nothing left to release
        // it.
        hold = false;
        Q_EMIT released();
    }
    bool hold = false;
Q_SIGNALS:
    void held();
    void released();
    void written();
};

// Waits until `count` signals of the spy have arrived.
bool waitForCount(QSignalSpy& spy, int count) {
    // The count is tested before waiting, so signals that came earlier are included, provided the
    // spy existed by then. Each wait has its own limit of 20 seconds, not one limit for the whole
    // count.
    while (spy.size() < count)
        if (!spy.wait(20000))
            return false;
    return true;
}

// Follows one remembering sign-in from start to end: the login request, the registration of the
// web session, the stored session and the remembered pair must all agree with each other.
TEST(SignIn, BridgesTheRememberMeCookiesIntoARegisteredWebSession) {
    AuthHarness h;
    // A password with blanks is sent and remembered as typed; the user name is trimmed.
    h.sim.control("PUT", QStringLiteral("users/1001"), {{"password", " mật khẩu "}});
    // Marks where the log of requests stands, so that the searches below see only the traffic of
    // this sign-in.
    const qint64 before = h.sim.lastRequest();
    const UserSession session = runTask(h.repository()->signIn(
        QStringLiteral("  ") + kUser + QStringLiteral(" "), QStringLiteral(" mật khẩu "), true));

    EXPECT_EQ(session.idUser, "1001");
    EXPECT_FALSE(session.name.isEmpty());
    ASSERT_TRUE(session.phpSessionId);
    EXPECT_TRUE(session.hasCookieTokens());
    // The session handed to the caller and the one on disk or in memory behind the session store
    // must be equal, since later checks start from the stored one.
    EXPECT_EQ(h.sessions()->load(), session);

    const QJsonObject login = h.firstRequest(before, "PUT", "/users/login");
    EXPECT_EQ(login["form"].toObject()["userName"].toString(), kUser);
    EXPECT_EQ(login["form"].toObject()["password"].toString(), " mật khẩu ");
    EXPECT_EQ(login["form"].toObject()["pf"].toString(), "macos");
    EXPECT_FALSE(login["form"].toObject().contains("av"));
    const QString deviceKey = login["form"].toObject()["tks"].toString();
    // The device key is 64 lowercase hexadecimal digits, and the key sent has to be the one kept;
    // a mismatch would leave the program holding a key the service never saw.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(deviceKey).hasMatch());
    EXPECT_EQ(h.deviceKeys()->current(), deviceKey);

    const QJsonObject registration = h.firstRequest(before, "PUT", "/users/session");
    // The id registered with the service is the web session's own id, which ties the two sessions
    // together.
    EXPECT_EQ(registration["form"].toObject()["sessionID"].toString(), *session.phpSessionId);
    EXPECT_TRUE(h.requestLines(before).filter(QStringLiteral("POST /dang-nhap")).isEmpty())
        << "no form fallback";

    const auto remembered = runTask(h.credentials()->load());
    ASSERT_TRUE(remembered);
    // The pair is kept with the trimmed user name but the untouched password, so a later restore
    // sends the same form values as this sign-in did.
    EXPECT_EQ(*remembered, (Credentials{kUser, QStringLiteral(" mật khẩu ")}));
    EXPECT_NO_THROW(runTask(h.repository()->checkSession()));
}

TEST(SignIn, FallsBackToTheSiteFormWhenTheBridgeLandsOnTheSignInPage) {
    AuthHarness h;
    // The fault answers only GET, with status 200 and a page holding the sign-in field. The bridge
    // therefore has to recognise the page by something other than a failing status, while the POST
    // of the form still gets through to the simulator.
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

    // The site's form set new remember-me cookies: those are the tokens saved, and they are the ones the
    // site accepts when the web session later has to be rebuilt from the stored tokens alone.
    EXPECT_EQ(h.sessions()->load(), session);
    // Reads the cookies the web client holds now, to compare them with the tokens in the session.
    const WebSessionCookies site = h.registry->get<WebSiteClient>()->readSessionCookies();
    // Both must be present first, otherwise the two comparisons could pass with nothing on either
    // side.
    ASSERT_TRUE(site.ckid && site.tkli);
    EXPECT_EQ(session.idCookie, site.ckid);
    EXPECT_EQ(session.tokenLogin, site.tkli);
    // The sign-in page must work normally again before the second half, which tests the stored
    // tokens and not the fallback.
    h.sim.clearFaults();
    h.sim.control("POST", QStringLiteral("expire-web-sessions"), {{"user", "1001"}});
    // With the cookie endpoint failing, the rebuild cannot fetch fresh tokens, so it succeeds only
    // if the saved ones are accepted.
    h.sim.addFault(
        {{"method", "GET"}, {"path", ".*/users/cookie/.*"}, {"action", "status"}, {"status", 500}});
    EXPECT_NO_THROW(runTask(h.repository()->reestablishWebSession()));
}

// Covers refusals from the login itself, then failures of the web session after a login that went
// through. Each must surface as an API error with its own text.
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
    // Taken after the earlier sign-ins, so the check for a form request concerns this attempt
    // alone.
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
    // The combined text gives the bridge's reason first and the form's reason on a line of its
    // own, so neither failure hides the other.
    EXPECT_TRUE(
        combined.startsWith(QStringLiteral("Đăng nhập API OK nhưng không tạo được phiên web.\nCookie API: ")))
        << combined.toStdString();
    EXPECT_TRUE(combined.contains(QStringLiteral("\nWeb form: "))) << combined.toStdString();
}

TEST(SignIn, AFailingSessionRegistrationIsLoggedMaskedAndStillSignsIn) {
    AuthHarness h;
    // Only the registration request fails; login and the web session are left working, which is
    // why a session is still expected.
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/session"}, {"action", "status"}, {"status", 500}});
    // The capture has to exist before the sign-in starts, because the line looked for is written
    // during it.
    LogCapture log;
    const UserSession session = runTask(h.repository()->signIn(kUser, kPassword, false));
    ASSERT_TRUE(session.phpSessionId);
    const QStringList lines = LogCapture::lines().filter(QStringLiteral("SessionOne register failed"));
    ASSERT_EQ(lines.size(), 1);
    const QString sid = *session.phpSessionId;
    // The id appears only as its length and last four characters. An id of 26 characters ending in
    // "ab12" would give "sid(len=26,tail=ab12)".
    EXPECT_EQ(lines.first(),
              QStringLiteral("SessionOne register failed userId=1001 sid(len=%1,tail=%2) err=TransportError")
                  .arg(sid.size())
                  .arg(sid.right(4)));
    // The equality above fixes the format; this also fails if an id had four characters or fewer,
    // when the tail alone would reveal it whole.
    EXPECT_FALSE(lines.first().contains(sid));
}

TEST(SignIn, ASecureStoreThatRefusesDoesNotStopTheSignIn) {
    AuthHarness h;
    // Makes the store refuse from before the sign-in on, so both remembering the pair and reading
    // it back meet the failure.
    h.platform.secureStore->failure = QStringLiteral("access denied");
    LogCapture log;
    EXPECT_NO_THROW(runTask(h.repository()->signIn(kUser, kPassword, true)));
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt);
    // Reading back a refused store gives no pair and no exception; the log line is the only trace,
    // and it appears once for the one load.
    EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("CredentialsStore secure read failed: ")).size(), 1);
}

class Controller : public ::testing::Test {
protected:
    // Looked up in the registry on each call; the tests rely on getting the same controller every
    // time, since they start an action through one call and watch its status through another.
    AuthController& controller() { return *h.registry->get<AuthController>(); }
    AuthHarness h;
};

TEST_F(Controller, SignInSignOutAndDeviceKeys) {
    EXPECT_EQ(controller().status(), AuthController::Status::Initial);

    controller().signIn(kUser, kPassword, true);
    // Busy must be set before signIn() returns, without the event loop running, so the screen can
    // block a second attempt immediately.
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    EXPECT_EQ(controller().sessionValue().idUser, "1001");
    const auto firstKey = h.deviceKeys()->current();

    controller().signIn(kUser, kPassword, true);
    // Checked here because the status was SignedIn before this call. Without the step to Busy, the
    // wait below could be satisfied by the first sign-in.
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    // Both keys must exist before they are dereferenced for the comparison.
    ASSERT_TRUE(firstKey && h.deviceKeys()->current());
    EXPECT_NE(*firstKey, *h.deviceKeys()->current()) << "every sign-in makes a new device key";

    // The user's own sign-out clears the device key, the stored session and the remembered pair,
    // and stops the guard. Compare the end of a session by takeover, which keeps the pair.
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

    // A gateway error carries no refusal from the service, so the controller puts its own prefix
    // before the reason instead of showing a service message alone as above.
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/login"}, {"action", "status"}, {"status", 502}});
    controller().signIn(kUser, kPassword, false);
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_TRUE(controller().messageText().startsWith(QStringLiteral("Đăng nhập thất bại: ")))
        << controller().messageText().toStdString();
}

TEST_F(Controller, RestoreSignsInFromTheRememberedPair) {
    // The pair is stored directly, without a sign-in, so restore() has nothing but the remembered
    // credentials to work from.
    runTask(h.credentials()->save(kUser, kPassword));
    controller().restore();
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedIn));
    EXPECT_TRUE(h.registry->get<SessionGuard>()->isRunning());

    // The service unreachable: signed out quietly, the pair kept for next time.
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/login"}, {"action", "close"}});
    controller().restore();
    // The previous restore left SignedIn; seeing Busy proves that a new attempt began, so the
    // outcome awaited next belongs to it.
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_FALSE(controller().hasMessage());
    // An unreachable service says nothing about the password, so the pair must survive for another
    // start.
    EXPECT_TRUE(runTask(h.credentials()->load()));
    EXPECT_FALSE(h.sessions()->load()) << "a restore that fails leaves a clean slate";

    // A wrong remembered password: the service's refusal is shown.
    runTask(h.credentials()->save(kUser, QStringLiteral("old password")));
    controller().restore();
    EXPECT_EQ(controller().status(), AuthController::Status::Busy);
    ASSERT_TRUE(waitForStatus(controller(), AuthController::Status::SignedOut));
    EXPECT_EQ(controller().messageText(), "Sai tên đăng nhập hoặc mật khẩu");
}

// Having nothing remembered is an ordinary start, not a failure, so it ends signed out with no
// message to show.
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
    // Built by hand around the fast guard, but with the registry's account service, so that it
    // shares stores and simulator with the harness.
    AuthController controller(h.registry->get<AccountService>(), guard);
    // Counts the state changes at which the session has ended; the comparison adds 1 or 0. A
    // second report from the guard would bring it to 2.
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

    // Acknowledging is a separate step: until it is called the controller stays in SessionEnded
    // with its message, and afterwards it is signed out with none.
    controller.acknowledgeSessionEnd();
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedOut));
    EXPECT_FALSE(controller.hasMessage());
    EXPECT_TRUE(runTask(h.credentials()->load())) << "acknowledging keeps the remembered pair";
}

TEST(ReestablishWebSession, RepairsAnExpiredWebSessionAndReportsATakeover) {
    AuthHarness h;
    const UserSession first = runTask(h.repository()->signIn(kUser, kPassword, false));
    // Ends the web session on the service's side only; the tokens stored here stay as they were
    // and are what the repair works from.
    h.sim.control("POST", QStringLiteral("expire-web-sessions"), {{"user", "1001"}});
    const UserSession repaired = runTask(h.repository()->reestablishWebSession());
    ASSERT_TRUE(repaired.phpSessionId);
    // A different id shows that a new web session was made and that the expired one was not simply
    // returned again.
    EXPECT_NE(*repaired.phpSessionId, *first.phpSessionId);
    EXPECT_EQ(h.sessions()->load(), repaired);

    // After a takeover the same call must throw and not build another session, or this device
    // would push its way back in.
    h.sim.takeover(QStringLiteral("1001"));
    EXPECT_THROW(runTask(h.repository()->reestablishWebSession()), SessionKickedError);
}

TEST(SignIn, NoSecretReachesTheLog) {
    AuthHarness h;
    // Steps that write diagnostics: a failing session registration and a failing session check.
    h.sim.addFault({{"method", "PUT"}, {"path", ".*/users/session"}, {"action", "status"}, {"status", 500}});
    // A status 500 on the check is not a verdict on the session, so checkSession() below logs it
    // and returns without throwing.
    h.sim.addFault(
        {{"method", "GET"}, {"path", ".*/users/session/check/.*"}, {"action", "status"}, {"status", 500}});
    LogCapture log;
    const UserSession session = runTask(h.repository()->signIn(kUser, kPassword, true));
    runTask(h.repository()->checkSession());
    // The values are dereferenced to build the list, so each must be present; a missing one would
    // also mean a secret that was never tested.
    ASSERT_TRUE(session.phpSessionId && session.idCookie && session.tokenLogin && h.deviceKeys()->current());
    const QStringList secrets{kPassword, *h.deviceKeys()->current(), *session.phpSessionId, *session.idCookie,
                              *session.tokenLogin};
    // Whatever part of the program writes one of them later, the log shows it masked.
    log::line(QStringLiteral("probe: ") + secrets.join(QLatin1Char(' ')));
    // Keeps the loop from passing on an empty log: the probe line alone is not enough, the steps
    // above must have logged something too.
    ASSERT_GE(LogCapture::lines().size(), 2);
    for (const QString& line : LogCapture::lines())
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST(SignOut, OnAFullDiskStillForgetsThePasswordAndTheDeviceKey) {
    // Declared before the harness so that it is destroyed after it, which keeps the directory in
    // place for as long as the preferences file may be used.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    AuthHarness h([&](PlatformComponents& components, QVariantMap&) {
        // The path is captured by value because this function is kept in the components and called
        // after the hook has returned.
        components.openPreferences = [path] { return host::JsonPreferencesStore::open(path); };
    });
    // A reference to the store's live contents, so the checks further down see each change without
    // loading again.
    const auto& remembered = h.platform.secureStore->values;

    // The repository passes the failure on, after forgetting.
    runTask(h.repository()->signIn(kUser, kPassword, true));
    ASSERT_FALSE(remembered.isEmpty());
    {
        // The limit holds only inside this block; the sign-in that follows needs to write its
        // preferences again.
        testsupport::FileSizeLimit full(64);
        // Forgetting must not depend on the preferences write: the error reaches the caller, yet
        // the pair and the device key are gone.
        EXPECT_THROW(runTask(h.repository()->localSignOut(true)), PreferenceWriteError);
    }
    EXPECT_TRUE(remembered.isEmpty());
    EXPECT_FALSE(h.deviceKeys()->current());

    // The user's own sign-out on the screen.
    AuthController& controller = *h.registry->get<AuthController>();
    controller.signIn(kUser, kPassword, true);
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedIn));
    ASSERT_FALSE(remembered.isEmpty());
    {
        testsupport::FileSizeLimit full(64);
        controller.signOut();
        // The wait stays inside the block so that the whole sign-out, not just its start, runs
        // under the limit.
        ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedOut));
    }
    // The controller shows the ordinary sign-out message here, although the repository call above
    // threw for the same condition.
    EXPECT_EQ(controller.messageText(), "Đã đăng xuất");
    EXPECT_TRUE(remembered.isEmpty()) << "the next start must not sign in again";
    EXPECT_FALSE(h.deviceKeys()->current());
}

// A controller whose remembering sign-ins can be held at their last step.
class HeldSignIn : public ::testing::Test {
protected:
    AuthController& controller() { return *h.registry->get<AuthController>(); }
    SessionGuard& guard() { return *h.registry->get<SessionGuard>(); }
    // Returns with the sign-in suspended at its first write and the controller Busy. A failed
    // ASSERT in a helper leaves only the helper, so the test body would still go on.
    void signInAndHold() {
        secure->hold = true;
        // The spy is connected before the sign-in starts, so the signal cannot be missed however
        // soon it comes.
        QSignalSpy held(secure.get(), &HeldSecureStore::held);
        controller().signIn(kUser, kPassword, true);
        ASSERT_TRUE(waitForCount(held, 1));
        ASSERT_EQ(controller().status(), AuthController::Status::Busy);
    }
    // Lets the held sign-in run to its end (both entries written).
    void finishHeld() {
        // Set up before the release, because writes may already finish inside that call.
        QSignalSpy written(secure.get(), &HeldSecureStore::written);
        secure->release();
        ASSERT_TRUE(waitForCount(written, 2));
    }

    // Must stay above `h`: members are initialised in order of declaration, and the harness's hook
    // reads this pointer while `h` is being constructed.
    std::shared_ptr<HeldSecureStore> secure = std::make_shared<HeldSecureStore>();
    AuthHarness h{[this](PlatformComponents& components, QVariantMap&) { components.secureStore = secure; }};
};

TEST_F(HeldSignIn, OvertakenByASignOutItPublishesNothingAndLeavesNothingBehind) {
    signInAndHold();
    controller().signOut();
    // Checked without waiting: the sign-out does not queue behind the held sign-in, which is still
    // suspended at this point.
    ASSERT_EQ(controller().status(), AuthController::Status::SignedOut);
    QList<AuthController::Status> later;
    // Connected only after the sign-out, so the list receives nothing but transitions caused by
    // the late sign-in; the second argument is the state entered.
    QObject::connect(
        &controller(), &AuthController::transitioned,
        [&](const AuthController::State&, const AuthController::State& s) { later.append(s.status); });

    finishHeld();
    EXPECT_TRUE(later.isEmpty()) << "the late outcome is dropped";
    EXPECT_EQ(controller().messageText(), "Đã đăng xuất");
    EXPECT_FALSE(guard().isRunning());
    // Both entries were written after the sign-out, as finishHeld() waited for them, so an empty
    // result means the overtaken sign-in removed them again.
    EXPECT_EQ(runTask(h.credentials()->load()), std::nullopt) << "the user signed out: nothing remembered";
    EXPECT_FALSE(h.sessions()->load());
    EXPECT_FALSE(h.deviceKeys()->current());
}

TEST_F(HeldSignIn, ATakeoverFoundByTheFirstCheckIsTheLastState) {
    signInAndHold();
    // The stored session goes while the sign-in finishes: the guard's first check fails before it waits.
    h.sessions()->clear();
    finishHeld();
    // The guard's report arrives while the sign-in is completing, and the SignedIn state must not
    // be published over it afterwards.
    EXPECT_EQ(controller().status(), AuthController::Status::SessionEnded);
    EXPECT_EQ(controller().messageText(), SessionKickedError::defaultMessage());
    EXPECT_FALSE(guard().isRunning());
}

// A session check that waits until released, then reports a takeover.
class HeldTakeover : public QObject, public SessionCheck {
    Q_OBJECT
public:
    // Every pending call waits on the same signal, so one release() makes all checks waiting at
    // that moment throw, and a check started later waits for the next one.
    QCoro::Task<void> checkSession() override {
        ++calls;
        co_await qCoro(this, &HeldTakeover::released);
        throw SessionKickedError(QStringLiteral("taken over"));
    }
    // Counts checks started, including those still waiting, which lets a test see that the guard
    // has taken up a session.
    int calls = 0;
Q_SIGNALS:
    void released();
};

TEST(SignIn, ATakeoverOfTheSessionBeingReplacedDoesNotEndTheNewOne) {
    AuthHarness h;
    auto check = std::make_shared<HeldTakeover>();
    // The guard asks the held check instead of the repository, so the test decides when the
    // takeover is reported.
    AuthController controller(h.registry->get<AccountService>(),
                              std::make_shared<SessionGuard>(check, nullptr));
    controller.signIn(kUser, kPassword, false);
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedIn));
    // The first session's check is now suspended, ready to answer at the wrong moment.
    ASSERT_EQ(check->calls, 1);

    // The first session's check answers "taken over" while the next sign-in is under way.
    controller.signIn(kUser, kPassword, false);
    // Emitted straight after signIn() without returning to the event loop, so the old check throws
    // while the new sign-in is still in progress.
    Q_EMIT check->released();
    ASSERT_TRUE(waitForStatus(controller, AuthController::Status::SignedIn));
    // The second check is never released, so the new session is watched but nothing ends it.
    EXPECT_EQ(check->calls, 2) << "the new session is watched";
}

TEST(Lifetimes, AuthObjectsDestroyedDuringASignInLetItFinish) {
    auto secure = std::make_shared<HeldSecureStore>();
    AuthHarness h([&](PlatformComponents& components, QVariantMap&) { components.secureStore = secure; });
    {
        auto repository = h.repository();
        // The task starts running when it is created, so the request is already in progress when
        // the test drops its repository pointer on the next line.
        QCoro::Task<UserSession> signIn = repository->signIn(kUser, kPassword, false);
        repository.reset(); // the sign-in waits for the service
        EXPECT_EQ(runTask(std::move(signIn)).idUser, "1001");
    }

    // `hold` is never set here, so writes pass straight through and the store only serves to tell
    // when they are done.
    QSignalSpy written(secure.get(), &HeldSecureStore::written);
    // Gets an account service and guard of its own, so that destroying the controller releases
    // these as well and not merely a registry entry.
    auto controller =
        std::make_unique<AuthController>(std::make_shared<AccountService>(h.repository()),
                                         std::make_shared<SessionGuard>(h.repository(), nullptr));
    controller->signIn(kUser, kPassword, true);
    controller.reset(); // with its account service, repository and guard
    // With the controller gone there is no status to wait for; the two finished writes are the
    // only sign that the sign-in ran to its end.
    ASSERT_TRUE(waitForCount(written, 2));
    EXPECT_EQ(runTask(h.credentials()->load()), (Credentials{kUser, kPassword}));
    EXPECT_TRUE(h.sessions()->load());
}

TEST(SessionCheck, OnlyAnExplicitFalseFromTheServiceEndsTheSession) {
    // A one-second time-out, so that a slow answer times out quickly.
    AuthHarness h([](PlatformComponents&, QVariantMap& environment) {
        // toMap() returns a copy, so the changed endpoint has to be put back into the environment
        // to have an effect.
        QVariantMap endpoint = environment.value(QStringLiteral("hlv")).toMap();
        endpoint[QStringLiteral("timeout")] = 1;
        environment[QStringLiteral("hlv")] = endpoint;
    });
    runTask(h.repository()->signIn(kUser, kPassword, false));
    // Pairs each answer with whether it ends the session. The same body counts with status 400 or
    // 200 but not with 503, and the 2500 ms delay outlasts the one-second time-out.
    const struct {
        const char* name;
        QJsonObject fault;
        bool ends;
    } cases[] = {
        {"400 with valid false",
         {{"action", "status"}, {"status", 400}, {"body", R"({"valid":false})"}},
         true},
        {"200 with valid false",
         {{"action", "status"}, {"status", 200}, {"body", R"({"valid":false})"}},
         true},
        {"503", {{"action", "status"}, {"status", 503}}, false},
        {"503 with valid false",
         {{"action", "status"}, {"status", 503}, {"body", R"({"valid":false})"}},
         false},
        {"a time-out", {{"action", "delay"}, {"delayMs", 2500}}, false},
        {"a closed connection", {{"action", "close"}}, false},
    };
    // All cases share one sign-in. Later ones must not throw after earlier ones did, so a check
    // that ends the session has to leave the stored session in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject rule = c.fault;
        rule[QStringLiteral("method")] = QStringLiteral("GET");
        rule[QStringLiteral("path")] = QStringLiteral(".*/users/session/check/.*");
        // One faulty answer per case, with the leftovers cleared at the end, so that a rule never
        // reaches the next case.
        rule[QStringLiteral("times")] = 1;
        h.sim.addFault(rule);
        if (c.ends)
            EXPECT_THROW(runTask(h.repository()->checkSession()), SessionKickedError);
        else
            EXPECT_NO_THROW(runTask(h.repository()->checkSession()));
        h.sim.clearFaults();
    }
}

TEST(SessionCheck, AStoredSessionWithoutAWebSessionIdEndsAtTheFirstCheck) {
    AuthHarness h;
    // Two forms of a missing id: no value at all, and a value that is an empty string. Testing
    // only whether the optional is set would let the second through.
    for (const std::optional<QString>& sid :
         {std::optional<QString>(), std::optional<QString>(QString(""))}) {
        SCOPED_TRACE(sid ? "empty id" : "no id");
        h.sessions()->save({QStringLiteral("1001"), kUser, QStringLiteral("Học viên"), QStringLiteral("c"),
                            QStringLiteral("t"), sid, std::nullopt, std::nullopt});
        const qint64 before = h.sim.lastRequest();
        // The check throws from the stored data alone; the request search at the end of the loop
        // confirms that the service is not asked.
        EXPECT_THROW(runTask(h.repository()->checkSession()), SessionKickedError);

        SessionGuard guard(h.repository(), h.platform.lifecycle);
        QStringList reports;
        // The report comes from inside start(), before the event loop runs, so the list can be
        // examined directly on the next line.
        guard.start(QStringLiteral("1001"), [&](const QString& message) { reports.append(message); });
        EXPECT_EQ(reports, QStringList{SessionKickedError::defaultMessage()});
        EXPECT_FALSE(guard.isRunning());
        EXPECT_TRUE(h.requestLines(before).filter(QStringLiteral("/session/check/")).isEmpty());
    }
}

} // namespace

#include "SignInTest.moc"
