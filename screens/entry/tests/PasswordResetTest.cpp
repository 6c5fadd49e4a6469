/*
 * Tests the password recovery controller without a window: first its two text helpers, then its
 * steps from email through code to new password against the simulated service. The fixture builds
 * the real services on fake platform parts. Tests start a request, let it settle and then read the
 * step, error and countdowns. Time passes by calling tick by hand, one call for each second, so
 * minutes of countdown cost no waiting.
 */
#include "app/Registration.h"
#include "core/AppConfig.h"
#include "screens/entry/PasswordResetController.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace hlv;
using Step = PasswordResetController::Step;

namespace {

TEST(RecoveryCode, TheFieldLetsThroughSixLettersOrDigitsInUpperCase) {
    // Unwanted characters are dropped before the limit of six applies: "AB-12 cd" still yields
    // six, while "abc1234" loses its 4. Accented letters are refused, not reduced to their base
    // letter, so "ấé12" leaves just 12.
    const std::pair<const char*, const char*> cases[] = {
        {"ab12cd", "AB12CD"}, {"AB-12 cd", "AB12CD"}, {"abc1234", "ABC123"}, {"ấé12", "12"},
        {" \t", ""},          {"zZ9", "ZZ9"},
    };
    for (const auto& [typed, shown] : cases)
        EXPECT_EQ(PasswordResetController::filterCode(QString::fromUtf8(typed)), shown) << typed;
}

TEST(RecoveryCode, CountdownTexts) {
    EXPECT_EQ(PasswordResetController::formatCountdown(300), "05:00");
    EXPECT_EQ(PasswordResetController::formatCountdown(59), "00:59");
    // Minutes are not carried into hours: 6000 seconds are 100 minutes, so the field grows to
    // three digits.
    EXPECT_EQ(PasswordResetController::formatCountdown(6000), "100:00");
}

// Gives each test a reset simulator, freshly registered services and a new controller. The
// platform is declared first and the controller last, so that on destruction the controller goes
// before what it depends on.
class Recovery : public testsupport::SharedSimTest {
protected:
    void SetUp() override {
        SharedSimTest::SetUp();
        // Tests here leave faults or an advanced clock behind, so the simulator is reset before
        // each one.
        sim().reset();
        AppConfig::load(sim().environment());
        registry = runTask(registerServices(platform.components()));
        controller = std::make_unique<PasswordResetController>(registry->get<PasswordRecoveryFacade>());
    }
    void TearDown() override {
        // The controller goes first, while the configuration it was built under is still loaded.
        controller.reset();
        AppConfig::resetForTesting();
    }
    // Runs the event loop until the controller is idle, at most 20 seconds. It returns true after
    // a failed request as well, so callers check the step or the error next.
    bool settle() {
        return QTest::qWaitFor([&] { return !controller->busy(); }, 20000);
    }
    QString mailedCode() {
        return sim().control("GET", "mail/last?email=hocvien@hlv.vn").toObject()["code"].toString();
    }
    // Brings the controller to the code step with a sent mail. A failed ASSERT leaves just this
    // helper, not the test that called it.
    void toCodeStep() {
        controller->setEmailText(" HocVien@hlv.vn ");
        ASSERT_TRUE(controller->submitEmail());
        // The controller is busy as soon as submitEmail returns, which is what lets settle wait
        // for the answer.
        EXPECT_TRUE(controller->busy());
        ASSERT_TRUE(settle());
        ASSERT_EQ(controller->step(), Step::Code) << controller->error().toStdString();
    }

    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry;
    std::unique_ptr<PasswordResetController> controller;
};

TEST_F(Recovery, TheCodeStepCountsDownToResendAndToExpiry) {
    toCodeStep();
    EXPECT_EQ(controller->email(), "hocvien@hlv.vn");
    EXPECT_EQ(controller->generation(), 1);
    EXPECT_EQ(controller->expiryText(), "Mã hết hạn sau 05:00");
    EXPECT_EQ(controller->resendText(), "Gửi lại sau 60s");
    EXPECT_FALSE(controller->resendEnabled());
    EXPECT_TRUE(controller->codeEnabled());
    EXPECT_TRUE(controller->countdownRunning());

    // Sixty ticks use up the resend wait and take the expiry from 300 to 240 seconds, shown as
    // 04:00. The next 240 bring it to zero.
    for (int i = 0; i < 60; ++i)
        controller->tick();
    EXPECT_EQ(controller->resendText(), "Gửi lại mã");
    EXPECT_TRUE(controller->resendEnabled());
    EXPECT_EQ(controller->expiryText(), "Mã hết hạn sau 04:00");

    for (int i = 0; i < 240; ++i)
        controller->tick();
    EXPECT_EQ(controller->expiryText(), "Mã đã hết hạn. Hãy gửi lại mã mới.");
    EXPECT_FALSE(controller->codeEnabled());
    // A complete code, so expiry is the one reason left to refuse it.
    controller->setCodeText("ABC123");
    EXPECT_FALSE(controller->submitCode()) << "an expired code was sent";
    controller->tick();
    EXPECT_FALSE(controller->countdownRunning());

    // Resending restarts both countdowns and empties the field.
    sim().control("POST", "clock", {{"advanceSeconds", 301}});
    controller->resendCode();
    ASSERT_TRUE(settle());
    EXPECT_EQ(controller->error(), "");
    // The generation goes up with each code that was really sent; a failed resend leaves it
    // unchanged.
    EXPECT_EQ(controller->generation(), 2);
    EXPECT_EQ(controller->codeText(), "");
    EXPECT_EQ(controller->expiryLeft(), 300);
    EXPECT_EQ(controller->resendLeft(), 60);
    EXPECT_TRUE(controller->countdownRunning());
}

TEST_F(Recovery, FailuresStayOnTheirStepAndKeepTheCountdowns) {
    // An address the validator refuses is never sent.
    controller->setEmailText("not an address");
    EXPECT_FALSE(controller->submitEmail());
    EXPECT_EQ(controller->emailError(), "Nhập địa chỉ email hợp lệ");
    EXPECT_FALSE(controller->busy());

    toCodeStep();
    // Ten ticks bring the expiry to 290, a value that would show if a wrong code restarted the
    // countdown.
    for (int i = 0; i < 10; ++i)
        controller->tick();

    // A wrong code: the service's message, the same generation, the countdowns undisturbed.
    const QString code = mailedCode();
    // Picks a well-formed code that is certain to differ from the mailed one.
    controller->setCodeText(code == "AAAAAA" ? "BBBBBB" : "AAAAAA");
    ASSERT_TRUE(controller->submitCode());
    ASSERT_TRUE(settle());
    EXPECT_EQ(controller->step(), Step::Code);
    EXPECT_FALSE(controller->error().isEmpty());
    EXPECT_EQ(controller->generation(), 1);
    EXPECT_EQ(controller->expiryLeft(), 290);

    // A failed resend keeps the old countdowns and shows the message.
    for (int i = 0; i < 50; ++i)
        controller->tick();
    sim().addFault(
        {{"method", "POST"}, {"path", ".*/password-reset/code"}, {"action", "status"}, {"status", 503}});
    controller->resendCode();
    ASSERT_TRUE(settle());
    EXPECT_EQ(controller->generation(), 1);
    EXPECT_EQ(controller->expiryLeft(), 240);
    EXPECT_FALSE(controller->error().isEmpty());
    sim().clearFaults();

    // The right code leads on; a short new password marks both fields and sends nothing.
    controller->setCodeText(code.toLower());
    ASSERT_TRUE(controller->submitCode());
    ASSERT_TRUE(settle());
    ASSERT_EQ(controller->step(), Step::NewPassword) << controller->error().toStdString();
    EXPECT_FALSE(controller->countdownRunning());
    // Five characters, one below the minimum, and equal in both fields, so length is the only
    // complaint.
    controller->setNewPassword("12345");
    controller->setConfirmation("12345");
    EXPECT_FALSE(controller->submitPassword());
    EXPECT_EQ(controller->passwordError(), "Mật khẩu phải có từ 6 đến 50 ký tự");
    // Now long enough, but the confirmation still holds the five characters, so the mismatch is
    // reported.
    controller->setNewPassword("123456");
    EXPECT_FALSE(controller->submitPassword());
    EXPECT_EQ(controller->passwordError(), "Mật khẩu xác nhận không khớp");

    QSignalSpy finished(controller.get(), &PasswordResetController::finished);
    controller->setConfirmation("123456");
    ASSERT_TRUE(controller->submitPassword());
    // wait returns false when the signal came before it began, so the count covers that case.
    ASSERT_TRUE(finished.wait(20000) || finished.count() == 1);
    EXPECT_EQ(finished[0][0].toString(), "hocvien@hlv.vn");
    EXPECT_EQ(controller->step(), Step::Done);
}

TEST_F(Recovery, ACodeThatExpiresAtOnceOpensExpired) {
    // Replaces the service's answer with a success whose two durations are zero, so the code step
    // opens with both countdowns already run out.
    sim().addFault({{"method", "POST"},
                    {"path", ".*/password-reset/code"},
                    {"action", "status"},
                    {"status", 200},
                    {"contentType", "application/json"},
                    {"body", R"({"ID":"SUCCESS","expiresIn":0,"resendAfter":0})"}});
    toCodeStep();
    EXPECT_EQ(controller->expiryText(), "Mã đã hết hạn. Hãy gửi lại mã mới.");
    EXPECT_FALSE(controller->codeEnabled());
    EXPECT_TRUE(controller->resendEnabled());
}

TEST_F(Recovery, AControllerClosedMidRequestEndsQuietly) {
    controller->setEmailText("hocvien@hlv.vn");
    // The delay keeps the answer outstanding while the controller is destroyed below.
    sim().addFault(
        {{"method", "POST"}, {"path", ".*/password-reset/code"}, {"action", "delay"}, {"delayMs", 300}});
    ASSERT_TRUE(controller->submitEmail());
    controller.reset();
    // A second request sent after it, held as long, is answered after it.
    try {
        // Waiting for this later request keeps the event loop running until the first answer has
        // arrived for the destroyed controller. Its own outcome does not matter, so an exception
        // is dropped; the test passes if nothing crashes.
        runTask(registry->get<PasswordRecoveryFacade>()->requestCode("hocvien2@hlv.vn"));
    } catch (const std::exception&) {
    }
    QCoreApplication::processEvents();
}

} // namespace
