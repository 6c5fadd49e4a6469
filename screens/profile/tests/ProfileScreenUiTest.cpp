/*
 * Drives the profile screen in a window against the simulator behind sim() and checks the course
 * figures, the change-password form, a failed load, a session taken over and the layout at two
 * widths in both appearances. The tests share a fixture whose helpers sign in, switch tabs and
 * read items inside one card. Faults and server data are set before the step that is to meet them.
 * Effects that come later are polled with waitFor or waitUntil, and a mark in the request log lets
 * a test count what was sent after it.
 */
#include "testsupport/UiHarness.h"

#include "screens/profile/ProfileController.h"

#include <QSignalSpy>

using namespace hlv;
using namespace hlv::uitest;

namespace {

const QString kChangePath = QStringLiteral("/halvenor/api/users/changePassword");

class ProfileScreen : public UiSimTest {
protected:
    // Signs in (remembered) and opens the profile from the signed-in root.
    static void openProfile(Ui& ui) {
        signInWithForm(ui, kDemoUser, kDemoPassword, true);
        ui.click("course_list_profile_button");
        ASSERT_TRUE(ui.waitFor("profile_screen"));
    }
    // Selects a tab and lets the newly shown content take its place before anything is clicked in it.
    static void showTab(Ui& ui, const QString& key) {
        // The first swap counted may belong to a frame begun before the click took effect.
        // update() then asks for one more, so the second swap comes even if the scene has gone
        // idle.
        ui.click(key);
        QSignalSpy frames(ui.window, &QQuickWindow::frameSwapped);
        ASSERT_TRUE(waitUntil([&] { return frames.size() >= 1; }, 3000));
        ui.window->update();
        ASSERT_TRUE(waitUntil([&] { return frames.size() >= 2; }, 3000));
    }
    // The course cards use the same object names for their inner items, so a name identifies an
    // item only below a given card. Hidden matches are passed over and the first visible one is
    // kept; the result is null when there is none.
    static QQuickItem* within(QQuickItem* parent, const QString& key) {
        QQuickItem* found = nullptr;
        Ui::visit(parent, [&](QQuickItem* item) {
            if (!found && item->objectName() == key && item->isVisible())
                found = item;
        });
        return found;
    }
    static QString textWithin(Ui& ui, const QString& parent, const QString& key) {
        QQuickItem* item = within(ui.find(parent), key);
        // A missing item reads as an empty text, so a comparison with the expected figure fails
        // instead of dereferencing null.
        return item ? item->property("text").toString() : QString();
    }
    // Counts by path alone, whatever the method or outcome, so a refused or repeated change
    // request would count too.
    int changeRequests(qint64 since) {
        int count = 0;
        for (const QJsonValue& entry : sim().requests(since))
            count += entry.toObject()["path"].toString() == kChangePath ? 1 : 0;
        return count;
    }
    // Empties a field and types new text into it.
    static void retype(Ui& ui, const QString& key, const QString& text) {
        // The calls after this one name no field, so the keys go wherever the focus is. The call
        // that names the field has to come first.
        ui.type(key, QString());
        ui.key(Qt::Key_A, Qt::ControlModifier);
        ui.key(Qt::Key_Backspace);
        typeText(ui.window, text);
    }
};

TEST_F(ProfileScreen, TheFormKeepsItsTextsAcrossTabsShowsItsErrorsAndClearsAfterASuccess) {
    // Course 101 grants 10 views; 4 are left.
    sim().control("PUT", QStringLiteral("users/hocvien@hlv.vn"), {{"views", QJsonObject{{"101", 4}}}});
    // Declared before the Ui so that it is destroyed after it; its secure store is also read near
    // the end of the test.
    fakes::FakePlatform platform;
    Ui ui(sim().environment(), &platform);
    ui.resize(1280, 1000); // the whole form in view
    openProfile(ui);
    ASSERT_TRUE(ui.waitFor("profile_course_101"));
    EXPECT_TRUE(ui.findText("Hồ sơ"));
    EXPECT_EQ(ui.text("profile_student_name"), "Nguyễn Văn An");
    EXPECT_EQ(textWithin(ui, "profile_course_101", "profile_course_granted"), "10");
    // 10 granted less 4 left makes 6 used, and 6 of 10 is 60%.
    EXPECT_EQ(textWithin(ui, "profile_course_101", "profile_course_used"), "6 (60%)");
    EXPECT_EQ(textWithin(ui, "profile_course_101", "profile_course_remaining"), "4");
    EXPECT_TRUE(within(ui.find("profile_course_103"), "profile_course_paused"));
    EXPECT_FALSE(within(ui.find("profile_course_101"), "profile_course_paused"));

    // A validation error shows under the form; the typed texts stay, also across a tab switch.
    showTab(ui, "profile_tab_password");
    ui.type("profile_old_password", kDemoPassword);
    ui.type("profile_new_password", kDemoPassword);
    ui.type("profile_confirm_password", kDemoPassword);
    // Taken before the submit that fails validation, so the count at the end also shows that this
    // submit sent nothing.
    const qint64 before = sim().lastRequest();
    ui.click("profile_submit_button");
    ASSERT_TRUE(ui.waitFor("profile_password_error"));
    EXPECT_EQ(ui.text("profile_password_error"), "Mật khẩu mới phải khác mật khẩu cũ");
    QQuickItem* form = ui.find("profile_password_card");
    QQuickItem* error = ui.find("profile_password_error");
    EXPECT_TRUE(form->isAncestorOf(error));
    QQuickItem* confirmation = ui.find("profile_confirm_password");
    // Compares the top edges in scene coordinates, as the two items may have different parents. It
    // is polled because the layout may still be moving when the error first appears.
    EXPECT_TRUE(waitUntil(
        [&] {
            return error->mapToScene({0, 0}).y() > confirmation->mapToScene({0, 0}).y();
        },
        3000))
        << "the error is not under the form's fields";

    showTab(ui, "profile_tab_courses");
    ASSERT_TRUE(ui.waitFor("profile_course_101"));
    // The field cannot be found while the courses are shown, so the checks after the return read a
    // form that really had left the view.
    EXPECT_FALSE(ui.find("profile_old_password"));
    showTab(ui, "profile_tab_password");
    ASSERT_TRUE(ui.waitFor("profile_old_password"));
    EXPECT_EQ(ui.text("profile_old_password"), kDemoPassword);
    EXPECT_EQ(ui.text("profile_new_password"), kDemoPassword);
    EXPECT_EQ(ui.text("profile_confirm_password"), kDemoPassword);
    EXPECT_EQ(ui.text("profile_password_error"), "Mật khẩu mới phải khác mật khẩu cũ");

    // Enter in the confirmation submits; while the change runs the form takes no input, so a second
    // Enter sends nothing.
    sim().addFault({{"method", "PUT"}, {"path", kChangePath}, {"action", "delay"}, {"delayMs", 1500}});
    // The old password field still holds kDemoPassword. The new text differs from it and matches
    // the confirmation, which gets the form past the error seen above.
    retype(ui, "profile_new_password", "matkhaumoi1");
    retype(ui, "profile_confirm_password", "matkhaumoi1");
    ui.key(Qt::Key_Return);
    // The answer is held back for 1500 ms, which leaves time to see the progress and try the
    // disabled form before the change completes.
    ASSERT_TRUE(ui.waitFor("profile_submit_progress", 3000));
    for (const char* key : {"profile_old_password", "profile_new_password", "profile_confirm_password",
                            "profile_submit_button"})
        EXPECT_FALSE(ui.find(key)->isEnabled()) << key;
    // The earlier error has to go when the new attempt starts, not only when it succeeds.
    EXPECT_FALSE(ui.find("profile_password_error"));
    // Neither this key nor the click has a visible effect to wait for; the request count below is
    // what proves that they were ignored.
    ui.key(Qt::Key_Return);
    ui.click("profile_submit_button");

    EXPECT_TRUE(ui.waitForText(ProfileController::kChanged, 10000));
    EXPECT_EQ(ui.text("profile_old_password"), "");
    EXPECT_EQ(ui.text("profile_new_password"), "");
    EXPECT_EQ(ui.text("profile_confirm_password"), "");
    EXPECT_TRUE(ui.find("profile_submit_button")->isEnabled());
    // Covers four attempts: the one refused by validation, the first Enter, the second Enter and
    // the click. Only the first Enter may reach the server.
    EXPECT_EQ(changeRequests(before), 1);
    // openProfile signed in with the password remembered, so the stored copy has to follow the
    // change.
    EXPECT_EQ(platform.secureStore->values.value("hlv_remembered_pass"), "matkhaumoi1");
    ui.screenshot("profile-password-changed");

    // Back leaves the profile for the signed-in root.
    ui.click("back_button");
    ASSERT_TRUE(ui.waitFor("home_screen"));
    EXPECT_TRUE(waitUntil([&] { return !ui.find("profile_screen"); }));
}

TEST_F(ProfileScreen, AFailedLoadIsRetriedAndATakeoverLeadsToTheNotice) {
    Ui ui(sim().environment());
    ASSERT_TRUE(ui.waitFor("sign_in_screen"));
    // Set after the sign-in screen is up and before the profile opens, so the profile's first load
    // fails. The fault stays until clearFaults, which must come before the retry is clicked.
    sim().addFault({{"method", "GET"},
                    {"path", "/halvenor/api/courses/users/.*"},
                    {"action", "status"},
                    {"status", 503},
                    {"times", -1}});
    openProfile(ui);
    QQuickItem* retry = ui.waitFor("profile_retry_button");
    ASSERT_TRUE(retry);
    EXPECT_FALSE(ui.text("profile_failure_message").isEmpty());
    ui.screenshot("profile-failed");
    sim().clearFaults();
    ui.click(retry);
    ASSERT_TRUE(ui.waitFor("profile_course_101"));

    ui.click("back_button");
    ASSERT_TRUE(ui.waitFor("home_screen"));
    // The session is taken over while the home screen shows; opening the profile again is what
    // brings up the notice. The navigator then has to drop back to depth 0, with the profile no
    // longer on it.
    sim().takeover(QStringLiteral("1001"));
    ui.click("course_list_profile_button");
    ASSERT_TRUE(ui.waitFor("session_ended_notice"));
    EXPECT_TRUE(waitUntil([&] { return ui.shell().navigator()->depth() == 0; }));
}

// The profile in both appearances and at a wide and a narrow width: nothing may stick out sideways.
// With HLV_SCREENSHOT_DIR set, each is also saved as a picture.
TEST_F(ProfileScreen, FitsInBothAppearancesAndWidths) {
    for (const bool dark : {false, true}) {
        for (const int width : {1280, 480}) {
            const QString tag = QStringLiteral("%1-%2-").arg(dark ? "dark" : "light").arg(width);
            // Each of the four combinations starts from a reset simulator, a new platform and a
            // new window, so no sign-in or setting carries over from the one before.
            sim().reset();
            fakes::FakePlatform platform;
            // A fixed scheme replaces the desktop's, so the brightness does not depend on the
            // machine that runs the test.
            Ui ui(sim().environment(), &platform, [dark] {
                return std::unique_ptr<DesktopColorScheme>(std::make_unique<FixedColorScheme>(dark));
            });
            ui.resize(width, 800);
            openProfile(ui);
            const auto fitsAcross = [&](const QString& key) {
                QQuickItem* item = ui.waitFor(key);
                return item && waitUntil(
                                   [&] {
                                       // Only the horizontal extent counts. At width 480 a box
                                       // from 16 to 464 passes and one that ends at 481 fails,
                                       // while content below the window's 800 pixels is allowed.
                                       const QRectF box =
                                           item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                                       return box.left() >= 0 && box.right() <= width;
                                   },
                                   3000);
            };
            EXPECT_TRUE(fitsAcross("profile_student_card")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("profile_theme_mode_selector")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("profile_course_101")) << tag.toStdString();
            ui.screenshot(tag + "profile-courses");

            showTab(ui, "profile_tab_password");
            // With only the old password filled in, the submit ends in a validation error, so the
            // card is measured with its error text showing.
            ui.type("profile_old_password", "a");
            ui.click("profile_submit_button");
            ASSERT_TRUE(ui.waitFor("profile_password_error"));
            EXPECT_TRUE(fitsAcross("profile_password_card")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("profile_submit_button")) << tag.toStdString();
            ui.screenshot(tag + "profile-password");
        }
    }
}

} // namespace
