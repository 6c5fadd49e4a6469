/*
 * Activates controls through Qt's accessibility interface instead of the mouse or keyboard and
 * checks that each one acts. A single test walks from the sign-in screen through password recovery
 * and back, signs in, opens a course and presses a chapter tile. Each press has to have its effect
 * before the next step, because that step uses the screen it leads to.
 */
#include "testsupport/UiHarness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

using namespace hlv;
using namespace hlv::uitest;

namespace {

// What a screen reader does to activate a control: the accessible "Press" action.
void press(QQuickItem* item) {
    ASSERT_TRUE(item);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    ASSERT_TRUE(accessible && accessible->actionInterface()) << item->objectName().toStdString();
    // doAction returns nothing, so a missing press action is reported here by the item's name and
    // not just as a later timeout.
    EXPECT_TRUE(
        accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << item->objectName().toStdString();
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Gives an empty text when the item has no accessible interface.
QString description(QQuickItem* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Description) : QString();
}

class AccessiblePress : public UiSimTest {};

// One control of each kind the screens use (check box, text button, icon button, filled button, course card,
// list row), each activated by its press action alone.
TEST_F(AccessiblePress, EveryKindOfControlAnswersAScreenReadersPress) {
    Ui ui(sim().environment());
    ASSERT_TRUE(ui.waitFor("sign_in_screen"));

    QQuickItem* remember = ui.waitFor("remember_me_checkbox");
    // Comparing with the state found at the start makes the check hold whether the box begins
    // checked or not.
    const bool remembered = remember->property("checked").toBool();
    press(remember);
    EXPECT_TRUE(waitUntil([&] { return remember->property("checked").toBool() != remembered; }, 5000))
        << "the check box";

    press(ui.waitFor("forgot_password_button"));
    ASSERT_TRUE(ui.waitFor("password_recovery_screen")) << "the text button";
    press(ui.waitFor("back_button"));
    ASSERT_TRUE(ui.waitFor("sign_in_screen")) << "the icon button";

    ui.type("sign_in_user_name_field", kDemoUser);
    ui.type("sign_in_password_field", kDemoPassword);
    press(ui.waitFor("login_button"));
    QQuickItem* card = ui.waitFor("course_card_106", 30000);
    ASSERT_TRUE(card) << "the filled button";

    press(card);
    QQuickItem* tile = ui.waitFor("course_detail_chapter_tile_1061");
    ASSERT_TRUE(tile) << "the course card";
    // The row opens no new screen to wait for, so a change in its spoken description serves as the
    // sign that the press worked.
    const QString before = description(tile);
    press(tile);
    EXPECT_TRUE(waitUntil([&] { return description(tile) != before; }, 5000)) << "the list row";
}

} // namespace
