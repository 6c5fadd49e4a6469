/*
 * Drives the application window through its entry screens against the simulator: sign-in, password
 * recovery, the ended session, the update gate, the appearance button and the contact chooser.
 * Each test builds a Ui, acts on it with clicks and keys, and waits for the outcome, because
 * screens change as the event loop runs. What must outlive a window, or be inspected from outside
 * it, sits in a FakePlatform declared before the Ui that uses it. ASSERT guards the steps that
 * later ones depend on, while EXPECT lets the test go on and report more.
 */
#include "testsupport/FakeUpdateSource.h"
#include "testsupport/UiHarness.h"

#include "shell/WindowPopups.h"

#include "screens/entry/PasswordResetController.h"
#include "screens/entry/SignInController.h"

using namespace hlv;
using namespace hlv::uitest;

namespace {

class EntryScreens : public UiSimTest {
protected:
    // Hides the base class's start so that tests name only the platform. A test that reads
    // preferences or opened links, or starts twice, has to pass a platform it holds itself.
    static std::unique_ptr<Ui> start(fakes::FakePlatform* platform = nullptr) {
        return UiSimTest::start(false, platform);
    }
    // Returns nothing about the outcome, so callers wait for the page they expect next, usually
    // home_screen.
    static void signIn(Ui& ui, const QString& user, const QString& password, bool remember) {
        signInWithForm(ui, user, password, remember);
    }
};

// The two inner blocks are two runs of the program: the first Ui is destroyed at the end of its
// block while the platform lives on, and that platform carries the remembered session into the
// second.
TEST_F(EntryScreens, SignInReachesTheSignedInRootAndARestartRestoresWithoutTheForm) {
    fakes::FakePlatform platform;
    {
        auto ui = start(&platform);
        ASSERT_TRUE(ui->waitFor("sign_in_screen")) << "the app does not start signed out";
        EXPECT_EQ(ui->text("login_version_footer"), "© 2026 HLV Zizer - version 1.0.0+1");

        // A blank user name is refused on submit and nothing is sent.
        ui->type("sign_in_user_name_field", "   ");
        ui->type("sign_in_password_field", " ");
        // Marks the simulator's request log before the click, so that the check below looks at
        // later requests only and not at the traffic of the start-up.
        const qint64 before = sim().lastRequest();
        ui->click("login_button");
        // Waiting for this message also shows that validation has run, which gives the checks for
        // an absent password message and absent requests their meaning.
        EXPECT_TRUE(ui->waitForText("Nhập tên đăng nhập", 2000));
        EXPECT_FALSE(ui->findText("Nhập mật khẩu")) << "a password of blanks is a password";
        // (The start-up's update check may fetch the desktop feed meanwhile; that is not the sign-in.)
        for (const QJsonValue& request : sim().requests(before))
            EXPECT_TRUE(
                request[QStringLiteral("path")].toString().contains(QStringLiteral("/desktop/updates/")))
                << request[QStringLiteral("path")].toString().toStdString();
        EXPECT_EQ(ui->auth().status(), AuthController::Status::SignedOut);

        // A wrong password brings a fresh screen with the message and without what was typed.
        QQuickItem* firstScreen = ui->find("sign_in_screen");
        // The password field still holds the single blank typed above, and that blank is the wrong
        // password sent here.
        ui->type("sign_in_user_name_field", kDemoUser);
        ui->click("login_button");
        // The status was already SignedOut before the click, so it proves nothing alone; a
        // different screen object shows that the attempt came and went. The old pointer is only
        // compared, never dereferenced, as its screen may be gone.
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* screen = ui->find("sign_in_screen");
            return screen && screen != firstScreen &&
                   ui->auth().status() == AuthController::Status::SignedOut;
        }));
        // Checked first, so that the search for the message in the window has a real text to look
        // for.
        EXPECT_FALSE(ui->auth().messageText().isEmpty());
        EXPECT_TRUE(ui->waitForText(ui->auth().messageText(), 2000));
        EXPECT_EQ(ui->text("sign_in_user_name_field"), "");

        // The remember box is ticked here because the second block relies on it.
        signIn(*ui, kDemoUser, kDemoPassword, true);
        ASSERT_TRUE(ui->waitFor("home_screen"));
        EXPECT_TRUE(ui->find("home_greeting")->property("text").toString().startsWith("Xin chào: "));
    }
    {
        // Remembered: the next start restores the session without showing the form.
        auto ui = start(&platform);
        ASSERT_TRUE(ui->waitFor("home_screen"));
        EXPECT_FALSE(ui->find("sign_in_screen"));

        // Signing out leads to the form with the farewell.
        ui->click("home_sign_out_button");
        ASSERT_TRUE(ui->waitFor("sign_in_screen"));
        EXPECT_TRUE(ui->waitForText("Đã đăng xuất", 2000));
    }
}

TEST_F(EntryScreens, ATakeoverClosesEveryPushedPageAndShowsTheNotice) {
    auto ui = start();
    signIn(*ui, kDemoUser, kDemoPassword, true);
    ASSERT_TRUE(ui->waitFor("home_screen"));

    // Two pages go on the stack, so a depth of 0 further down shows that the takeover removed both
    // and not just the top one.
    ui->shell().navigator()->push("/profile");
    ui->shell().navigator()->push("/lesson-videos");
    ASSERT_TRUE(ui->waitFor("lesson_videos_screen"));
    EXPECT_EQ(ui->shell().navigator()->currentRouteName(), "/lesson-videos");

    // Another device signs in; the guard checks again when the window comes back to the foreground.
    sim().takeover(QStringLiteral("1001"));
    ui->platformRef.lifecycle->moveTo(AppLifecycleState::hidden);
    ui->platformRef.lifecycle->moveTo(AppLifecycleState::resumed);
    ASSERT_TRUE(ui->waitFor("session_ended_notice"));
    ASSERT_TRUE(waitUntil([&] { return ui->shell().navigator()->depth() == 0; }));
    // The navigator's depth and the items in the window are separate things and need not change in
    // the same pass, so each gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return !ui->find("lesson_videos_screen"); }));
    ui->screenshot("session-ended");

    // Back does nothing; "Logout" leads to the form, prefilled from the remembered credentials.
    ui->key(Qt::Key_Escape);
    EXPECT_TRUE(ui->find("session_ended_notice"));
    ui->click("session_ended_logout_button");
    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    // The prefill is a coroutine and may finish after the form appears, hence the wait. The
    // password and the box are then read without another one, which relies on the prefill setting
    // all three together.
    ASSERT_TRUE(waitUntil([&] { return ui->text("sign_in_user_name_field") == kDemoUser; }));
    EXPECT_EQ(ui->text("sign_in_password_field"), kDemoPassword);
    EXPECT_TRUE(ui->find("remember_me_checkbox")->property("checked").toBool());
}

TEST_F(EntryScreens, SignInWithTheKeyboardAlone) {
    auto ui = start();
    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    // typeText sends its keys to the window, not to a named field, so the characters reach the
    // user name only once that field has the focus.
    ASSERT_TRUE(waitUntil([&] {
        return ui->focused() && ui->focused()->objectName() == "sign_in_user_name_field";
    })) << "the user name field does not start focused";
    typeText(ui->window, kDemoUser);
    ASSERT_TRUE(waitUntil([&] { return ui->text("sign_in_user_name_field") == kDemoUser; }));
    ui->key(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil(
        [&] { return ui->focused() && ui->focused()->objectName() == "sign_in_password_field"; }, 3000))
        << (ui->focused() ? ui->focused()->objectName().toStdString() : "nothing focused");
    typeText(ui->window, kDemoPassword);
    // Return in the password field submits the form; no click occurs anywhere in this test.
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(ui->waitFor("home_screen"));
}

TEST_F(EntryScreens, RecoveryEndToEndReturnsTheAddressToTheForm) {
    auto ui = start();
    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    ui->screenshot("sign-in");
    ui->click("forgot_password_button");
    ASSERT_TRUE(ui->waitFor("password_recovery_screen"));
    ui->screenshot("recovery-email");

    ui->type("password_reset_email", "  HocVien@HLV.vn ");
    ui->click("password_reset_send");
    ASSERT_TRUE(ui->waitFor("password_reset_code"));
    // Both texts count down, so they are read as soon as the code field appears; a pause of a
    // second or more before this point would find smaller values.
    EXPECT_EQ(ui->text("password_reset_expiry"), "Mã hết hạn sau 05:00");
    EXPECT_EQ(ui->text("password_reset_resend"), "Gửi lại sau 60s");
    EXPECT_FALSE(ui->find("password_reset_resend")->isEnabled());
    ui->screenshot("recovery-code");

    const QString code =
        sim().control("GET", QStringLiteral("mail/last?email=hocvien@hlv.vn")).toObject()["code"].toString();
    // The steps below split the code into two halves of three, so any other length has to stop the
    // test here.
    ASSERT_EQ(code.size(), 6);
    // Lower case shows upper-case; a refused character (a separator, a seventh one) never shows.
    ui->type("password_reset_code", code.left(3).toLower() + "-");
    // With a code of AB12CD, the keys "ab1-" leave AB1, the blank adds nothing, and "2CDZ"
    // completes AB12CD with the Z refused as a seventh character.
    EXPECT_EQ(ui->text("password_reset_code"), code.left(3).toUpper());
    typeText(ui->window, " ");
    EXPECT_EQ(ui->text("password_reset_code"), code.left(3).toUpper());
    typeText(ui->window, code.mid(3) + "Z");
    EXPECT_EQ(ui->text("password_reset_code"), code.toUpper());
    ui->key(Qt::Key_Return);

    ASSERT_TRUE(ui->waitFor("password_reset_new_password"));
    ui->type("password_reset_new_password", "matkhaumoi1");
    ui->type("password_reset_confirmation", "matkhaumoi1");
    ui->screenshot("recovery-new-password");
    ui->click("password_reset_submit_password");

    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    // Finding the form does not by itself show that the recovery page has left, so its absence is
    // awaited before the form's fields are read.
    ASSERT_TRUE(waitUntil([&] { return !ui->find("password_recovery_screen"); }));
    EXPECT_EQ(ui->text("sign_in_user_name_field"), "hocvien@hlv.vn");
    // Recovery hands back the address only; the new password has to be typed.
    EXPECT_EQ(ui->text("sign_in_password_field"), "");
    EXPECT_TRUE(ui->waitForText("Đổi mật khẩu thành công. Hãy đăng nhập lại.", 2000));
    ui->screenshot("sign-in-after-recovery");

    // The new password works.
    ui->type("sign_in_password_field", "matkhaumoi1");
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(ui->waitFor("home_screen"));
}

} // namespace

namespace {

// Every entry screen in both appearances and at a wide and a narrow width: nothing may stick out of the
// window. With HLV_SCREENSHOT_DIR set, each is also saved as a picture to look at.
TEST_F(EntryScreens, EveryScreenFitsInBothAppearancesAndWidths) {
    // Four rounds share one simulator, but each has its own platform, so no saved session or
    // preference passes from one round to the next.
    for (const bool dark : {false, true}) {
        for (const int width : {1280, 480}) {
            const QString tag = QStringLiteral("%1-%2-").arg(dark ? "dark" : "light").arg(width);
            fakes::FakePlatform platform;
            // The appearance is supplied as the desktop's colour scheme and not as a saved choice,
            // which is why the header button's tip further down still speaks of the automatic
            // mode.
            auto ui = std::make_unique<Ui>(sim().environment(), &platform, [dark] {
                return std::unique_ptr<DesktopColorScheme>(std::make_unique<FixedColorScheme>(dark));
            });
            ui->resize(width, 800);
            // Waits for the item, then gives it up to 3 s to come to rest inside the window, since
            // a page may still be moving in. The box is in scene coordinates: at width 480, an
            // item from 300 to 500 fails on its right edge.
            const auto fits = [&](const QString& key) {
                QQuickItem* item = ui->waitFor(key);
                return item && waitUntil(
                                   [&] {
                                       const QRectF box =
                                           item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                                       return box.left() >= 0 && box.right() <= width && box.top() >= 0 &&
                                              box.bottom() <= 800;
                                   },
                                   3000);
            };
            ASSERT_TRUE(ui->waitFor("sign_in_screen"));
            EXPECT_TRUE(fits("login_button")) << tag.toStdString();
            EXPECT_TRUE(fits("forgot_password_button")) << tag.toStdString();
            EXPECT_TRUE(fits("login_version_footer")) << tag.toStdString();
            ui->click("login_button"); // field messages
            // Comparing with an empty list instead of testing a flag makes a failure print the
            // offending buttons.
            EXPECT_EQ(ui->buttonsInCapitals(), QStringList()) << tag.toStdString();
            ui->screenshot(tag + "sign-in");

            ui->click("forgot_password_button");
            ASSERT_TRUE(ui->waitFor("password_recovery_screen"));
            EXPECT_TRUE(fits("password_reset_send")) << tag.toStdString();
            ui->screenshot(tag + "recovery-email");
            ui->key(Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !ui->find("password_recovery_screen"); }));

            // A slow sign-in keeps the loading page up long enough to look at.
            sim().addFault({{"path", ".*/users/login"}, {"delayMs", 1500}});
            signIn(*ui, kDemoUser, kDemoPassword, false);
            // The loading page has to be found while the delayed login is still pending, so
            // nothing slow may come between the sign-in and this check.
            EXPECT_TRUE(fits("session_loading_screen")) << tag.toStdString();
            ui->screenshot(tag + "loading");
            ASSERT_TRUE(ui->waitFor("home_screen"));
            // Under the desktop's appearance the header button offers the opposite one.
            EXPECT_EQ(ui->find("header_theme_mode_button")->property("tip").toString(),
                      dark ? "Giao diện: Tự động. Chuyển sang Sáng."
                           : "Giao diện: Tự động. Chuyển sang Tối.");
            EXPECT_TRUE(fits("home_sign_out_button")) << tag.toStdString();
            EXPECT_EQ(ui->buttonsInCapitals(), QStringList()) << tag.toStdString();
            ui->screenshot(tag + "home");

            // Ends the session directly on the controller, without the second device and the
            // return to the foreground that the takeover test goes through.
            ui->auth().sessionKicked(QString());
            ASSERT_TRUE(ui->waitFor("session_ended_notice"));
            EXPECT_TRUE(fits("session_ended_logout_button")) << tag.toStdString();
            ui->screenshot(tag + "session-ended");
            ui->click("session_ended_logout_button");
            ASSERT_TRUE(ui->waitFor("sign_in_screen"));
        }
    }
}

} // namespace

namespace {

using HeldUpdate = fakes::ManualUpdateSource;

// The desktop updater of a Ui: a held update the test raises and lowers through `updates`.
std::function<std::unique_ptr<MandatoryUpdateSource>()> heldUpdate(HeldUpdate*& updates) {
    // The factory captures the caller's pointer by reference and fills it when the Ui calls it.
    // Ownership goes to the caller of the factory, so the pointer is null before that call and
    // must not be used once the source is destroyed; the variable itself must outlive the factory.
    return [&updates] {
        auto made = std::make_unique<HeldUpdate>();
        updates = made.get();
        return std::unique_ptr<MandatoryUpdateSource>(std::move(made));
    };
}

TEST_F(EntryScreens, ThePendingDesktopUpdateCoversEverythingAndIgnoresTheBarrier) {
    HeldUpdate* updates = nullptr;
    Ui ui(sim().environment(), nullptr, {}, heldUpdate(updates));
    ASSERT_TRUE(ui.waitFor("sign_in_screen"));
    EXPECT_FALSE(ui.find("desktop_mandatory_update_gate"));
    ASSERT_TRUE(updates);
    QQuickItem* login = ui.find("login_button");
    ASSERT_TRUE(login);
    // Taken before the gate goes up, because the button can no longer be found beneath it. The
    // centre is in scene coordinates, which is what the raw mouse click needs.
    const QPoint loginCentre = login->mapToScene(QPointF(login->width() / 2, login->height() / 2)).toPoint();
    updates->setPending(true);
    ASSERT_TRUE(ui.waitFor("desktop_mandatory_update_gate"));
    ui.screenshot("update-gate");
    EXPECT_FALSE(ui.find("login_button")) << "the form beneath is hidden from input and screen readers";

    // A tap on the barrier, where the sign-in button lies beneath, does nothing.
    QTest::mouseClick(ui.window, Qt::LeftButton, Qt::NoModifier, loginCentre);
    // Lets pending events run first, so that a message caused by the click would have had its
    // chance to appear.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui.findText("Nhập tên đăng nhập")) << "the tap went through the barrier";
    ui.key(Qt::Key_Escape);
    EXPECT_TRUE(ui.find("desktop_mandatory_update_gate"));

    ui.click("desktop_mandatory_update_button");
    ui.click("desktop_mandatory_exit_button");
    EXPECT_EQ(updates->installs, 1);
    EXPECT_EQ(updates->exits, 1);
    EXPECT_FALSE(ui.find("mobile_mandatory_update_gate")) << "the mobile gate serves phones only";

    updates->setPending(false);
    ASSERT_TRUE(waitUntil([&] { return !ui.find("desktop_mandatory_update_gate"); }));
    // Uses the form again to show that lowering the gate gives back input, not just the view.
    ui.click("forgot_password_button");
    EXPECT_TRUE(ui.waitFor("password_recovery_screen"));
}

// A gate that goes up over a signed-in window closes what was open above the pages (the search dialog, the
// contact chooser) and takes every key: the search shortcut, Back and the pages' keys reach nothing beneath.
TEST_F(EntryScreens, AGateClosesThePopupsAndNoShortcutReachesBeneathIt) {
    HeldUpdate* updates = nullptr;
    Ui ui(sim().environment(), nullptr, {}, heldUpdate(updates));
    signIn(ui, kDemoUser, kDemoPassword, false);
    ASSERT_TRUE(ui.waitFor("home_screen"));
    ui.key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(ui.waitFor("course_find_text_field"));
    // Opened through its controller while the search dialog is still up, so the gate has two
    // popups to close at once.
    ASSERT_TRUE(ui.shell().contacts()->openChooser());
    ASSERT_TRUE(waitUntil([&] { return ui.find("contact_option_0"); }));
    const int depth = ui.shell().navigator()->depth();

    updates->setPending(true);
    ASSERT_TRUE(ui.waitFor("desktop_mandatory_update_gate"));
    EXPECT_TRUE(waitUntil([&] { return !ui.find("course_find_text_field") && !ui.find("contact_option_0"); }))
        << "a popup stayed above the gate";
    // Catches popups of any other kind too, which the two named lookups above would miss.
    EXPECT_TRUE(popups::open(ui.window).isEmpty());
    // Lists the focused item and its ancestors for the failure text. The streamed call runs only
    // when the expectation fails, so it shows where the focus was after the wait ran out.
    auto focusPath = [&] {
        QString path;
        for (QQuickItem* item = ui.focused(); item; item = item->parentItem())
            path += QString::fromLatin1(item->metaObject()->className()) + "(" + item->objectName() + ") ";
        return path.toStdString();
    };
    EXPECT_TRUE(waitUntil([&] {
        return ui.focused() && ui.focused()->objectName() == "desktop_mandatory_update_button";
    })) << focusPath();

    // The modifiers are spelled out as Qt::KeyboardModifiers because all the pairs in the list
    // must have one type. Tab comes twice since the gate has two buttons: the first press leaves
    // the update button and the second must come round to it again.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_F, Qt::KeyboardModifiers(Qt::ControlModifier)},
          std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)},
          std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()}, std::pair{Qt::Key_Tab, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_Tab, Qt::KeyboardModifiers()}})
        ui.key(key, modifiers);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui.find("course_find_text_field"));
    EXPECT_EQ(ui.shell().navigator()->depth(), depth) << "Back popped a page beneath the gate";
    EXPECT_TRUE(ui.focused() && ui.focused()->objectName() == "desktop_mandatory_update_button")
        << "Tab left the gate";
    // Summing the counters checks that none of the keys set off either button of the gate.
    EXPECT_EQ(updates->installs + updates->exits, 0);

    // The gate going away gives the page its keys back.
    updates->setPending(false);
    ASSERT_TRUE(ui.waitFor("home_screen"));
    ui.key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(ui.waitFor("course_find_text_field"));
}

} // namespace

namespace {

TEST_F(EntryScreens, TheHeaderButtonSavesTheAppearanceOrSaysItCouldNot) {
    fakes::FakePlatform platform;
    // Set before the Ui is built, because the appearance is expected to be dark from the start.
    platform.preferences->set(ThemePreferenceStore::kLegacyDarkKey, true);
    Ui ui(sim().environment(), &platform);
    EXPECT_TRUE(ui.shell().appearance()->dark()) << "the legacy choice was not read";
    signIn(ui, kDemoUser, kDemoPassword, false);
    ASSERT_TRUE(ui.waitFor("home_screen"));

    platform.preferences->failWrites = true;
    ui.click("header_theme_mode_button");
    EXPECT_TRUE(ui.waitForText("Không thể lưu giao diện. Vui lòng thử lại.", 3000));
    // A failed write must leave the mode as it was, so the window never shows a choice that was
    // not saved.
    EXPECT_EQ(ui.shell().theme()->mode(), ThemePreference::dark);

    platform.preferences->failWrites = false;
    ui.click("header_theme_mode_button");
    ASSERT_TRUE(waitUntil([&] { return ui.shell().theme()->mode() == ThemePreference::light; }));
    EXPECT_FALSE(ui.shell().appearance()->dark());
    EXPECT_EQ(platform.preferences->getString(ThemePreferenceStore::kModeKey), "light");
    // A successful save stores the mode under the new key and removes the legacy one, so the old
    // dark choice cannot come back at a later start.
    EXPECT_FALSE(platform.preferences->contains(ThemePreferenceStore::kLegacyDarkKey));
}

} // namespace

namespace {

TEST_F(EntryScreens, TheContactButtonOpensOneChooserWithTheAccountsGroupLinks) {
    fakes::FakePlatform platform;
    auto ui = start(&platform);
    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    EXPECT_FALSE(ui->find("contact_button")) << "nobody is signed in";
    signIn(*ui, kDemoUser, kDemoPassword, false);
    QQuickItem* button = ui->waitFor("contact_button");
    ASSERT_TRUE(button);

    // Two quick taps open one chooser.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // Both clicks go to a point worked out beforehand, with no wait between them; looking the
    // button up again would fail once the chooser hides it.
    QTest::mouseClick(ui->window, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseClick(ui->window, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(ui->waitFor("contact_option_1"));
    EXPECT_FALSE(ui->find("contact_button"));
    ui->screenshot("contact-chooser");

    // The account's own Messenger group replaces the configured page.
    ui->click("contact_option_1");
    ASSERT_TRUE(ui->waitFor("contact_button"));
    // Comparing the whole list checks the address and also that it was opened exactly once,
    // despite the two taps.
    EXPECT_EQ(platform.urlOpener->opened, QList<QUrl>{QUrl(QStringLiteral("https://m.me/hlv.nhom.hocvien"))});

    // An option that cannot be opened says so.
    // (The closing dialog's barrier takes taps until its exit animation ends.)
    platform.urlOpener->result = false;
    // The condition acts as well as checks: each pass clicks the button if it can be found, and
    // the wait ends once a click has got through and the option is there.
    ASSERT_TRUE(waitUntil([&] {
        if (QQuickItem* again = ui->find("contact_button"))
            ui->click(again);
        return ui->find("contact_option_2") != nullptr;
    }));
    ui->click("contact_option_2");
    EXPECT_TRUE(ui->waitForText("Không mở được Tổng đài hỗ trợ. Thử lại sau."));
}

} // namespace
