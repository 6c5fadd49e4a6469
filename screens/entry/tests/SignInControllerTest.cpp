/*
 * Drives the sign-in form through submit, prefill and password recovery and checks what the
 * student would see. SetUp() brings the real AuthController to SignedOut, and the forms of a test
 * share that one controller, so an attempt left running would spill into the next form. Saved
 * credentials reach a form asynchronously: makeForm() waits for them, while tests that type during
 * the read construct the form themselves. QTest::qWaitFor runs the event loop while it waits, so
 * pending work can finish.
 */
#include "screens/entry/SignInController.h"
#include "app/Registration.h"
#include "auth/AccountService.h"
#include "auth/CredentialsStore.h"
#include "core/AppConfig.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace hlv;

namespace {

// The real sign-in wiring over fake platform components; the service is unreachable, so every sign-in
// attempt fails after being sent.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfig::load(QVariantMap{{"hlv", QVariantMap{{"apiBaseUrl", "http://127.0.0.1:9/api"},
                                                        {"webBaseUrl", "http://127.0.0.1:9"}}}});
        registry = runTask(registerServices(platform.components()));
        auth = registry->get<AuthController>();
        // restore() may still be working when it returns. Waiting for SignedOut here keeps its
        // state changes out of the spies the tests create later.
        auth->restore();
        EXPECT_TRUE(QTest::qWaitFor([&] { return auth->status() == AuthController::Status::SignedOut; }));
    }
    // The configuration is set through static calls and not held by the fixture, so it has to be
    // reset for the next test.
    void TearDown() override { AppConfig::resetForTesting(); }

    // Returns a form whose prefill is over, so text set afterwards cannot race with it. The check
    // is an EXPECT because GoogleTest's ASSERT macros do not compile in a function that returns a
    // value.
    std::unique_ptr<SignInController> makeForm() {
        auto form = std::make_unique<SignInController>(auth.get(), registry->get<AccountService>(),
                                                       &navigator, &notices);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->prefillDone(); }));
        return form;
    }

    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry;
    std::shared_ptr<AuthController> auth;
    Navigator navigator{nullptr};
    Notices notices{nullptr};
};

TEST_F(SignIn, ValidationRunsOnSubmitAndSendsWhatWasTyped) {
    struct Case {
        const char* userName;
        const char* password;
        const char* userNameError;
        const char* passwordError;
    };
    const Case cases[] = {
        {"", "", "Nhập tên đăng nhập", "Nhập mật khẩu"},
        {"   ", "pw", "Nhập tên đăng nhập", ""},
        {"an", "", "", "Nhập mật khẩu"},
        {" an ", "   ", "", ""}, // blanks are a password; trimming is the controller's job
    };
    // Each case gets a new form, so errors from the previous one cannot show up, but all share one
    // AuthController.
    for (const Case& c : cases) {
        auto form = makeForm();
        form->setUserName(c.userName);
        form->setPassword(c.password);
        EXPECT_EQ(form->userNameError(), "") << "validated while typing";
        // Created just before submit() so that it counts only what the submit causes: for "   "
        // with "pw" the name is refused, accepted is false and the count must be 0.
        QSignalSpy sent(auth.get(), &AuthController::stateChanged);
        const bool accepted = form->submit();
        EXPECT_EQ(form->userNameError(), c.userNameError) << c.userName;
        EXPECT_EQ(form->passwordError(), c.passwordError) << c.password;
        EXPECT_EQ(accepted, QString(c.userNameError).isEmpty() && QString(c.passwordError).isEmpty());
        EXPECT_EQ(sent.count() > 0, accepted);
        if (accepted) {
            EXPECT_EQ(auth->status(), AuthController::Status::Busy);
            EXPECT_TRUE(form->busy());
            EXPECT_FALSE(form->submit()) << "a second attempt while one runs";
            // The controller must be back from Busy before the next case, whose submit() would
            // otherwise be refused like the second attempt above.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return auth->status() == AuthController::Status::SignedOut; }, 20000));
        }
    }
}

TEST_F(SignIn, RememberedCredentialsPrefillTheForm) {
    {
        auto form = makeForm();
        EXPECT_EQ(form->userName(), "");
        EXPECT_FALSE(form->remember());
    }
    runTask(registry->get<CredentialsStore>()->save("hocvien@hlv.vn", "mật khẩu"));
    auto form = makeForm();
    EXPECT_EQ(form->userName(), "hocvien@hlv.vn");
    EXPECT_EQ(form->password(), "mật khẩu");
    EXPECT_TRUE(form->remember());

    // An unreadable store leaves the fields as typed.
    platform.secureStore->failure = "locked";
    // makeForm() would wait for the read before anything could be typed. prefillDone() has to
    // become true after a failed read as well, or the wait below runs out.
    auto failing =
        std::make_unique<SignInController>(auth.get(), registry->get<AccountService>(), &navigator, &notices);
    failing->setUserName("typed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing->prefillDone(); }));
    EXPECT_EQ(failing->userName(), "typed");
}

// The keyring answers after the student started typing: what was typed stays, and nothing of the remembered
// account (password, remember box) is laid over it.
TEST_F(SignIn, ALatePrefillLeavesWhatWasTypedAlone) {
    runTask(registry->get<CredentialsStore>()->save("hocvien@hlv.vn", "mật khẩu"));
    platform.secureStore->answerLater = true;
    // Typing in either field is enough to drop the whole prefill: with only the password typed,
    // the user name stays empty although one is saved.
    for (const bool typeName : {true, false}) {
        SCOPED_TRACE(typeName ? "user name typed" : "password typed");
        auto form = std::make_unique<SignInController>(auth.get(), registry->get<AccountService>(),
                                                       &navigator, &notices);
        ASSERT_FALSE(form->prefillDone()) << "the keyring answered before anything could be typed";
        if (typeName)
            form->setUserName("khac@hlv.vn");
        else
            form->setPassword("dang go");
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->prefillDone(); }));
        EXPECT_EQ(form->userName(), typeName ? "khac@hlv.vn" : "");
        EXPECT_EQ(form->password(), typeName ? "" : "dang go");
        EXPECT_FALSE(form->remember());
    }
}

TEST_F(SignIn, TheRecoveryResultFillsTheUserNameAndOnlyAnAddressCounts) {
    RouteCloser close;
    navigator.addRoute(SignInController::kRecoveryRoute, [&](const QVariant&, RouteCloser c) {
        close = c;
        return RoutePage{QUrl("qrc:/recovery.qml"), {}, {}};
    });
    auto form = makeForm();
    form->setUserName("old");
    form->setPassword("secret");
    QSignalSpy shown(&notices, &Notices::shown);

    form->openRecovery();
    EXPECT_EQ(navigator.currentRouteName(), "/forget-password");
    navigator.pop(); // back arrow: nothing returned
    EXPECT_EQ(form->userName(), "old");
    EXPECT_EQ(shown.count(), 0);

    form->openRecovery();
    close(QString("hocvien@hlv.vn"));
    EXPECT_EQ(form->userName(), "hocvien@hlv.vn");
    EXPECT_EQ(form->password(), "");
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown[0][0].toString(), "Đổi mật khẩu thành công. Hãy đăng nhập lại.");

    // A form gone before the route closes is left alone.
    form->openRecovery();
    // The route is still open when its form is destroyed. Its result must then reach nobody: a
    // second notice would make the count 2.
    form.reset();
    close(QString("x@y.vn"));
    EXPECT_EQ(shown.count(), 1);
}

} // namespace
