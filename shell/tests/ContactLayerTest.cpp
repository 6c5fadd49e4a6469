/*
 * Checks the contact button's bottom margin by route and width, and that without a student neither
 * the button nor its chooser appears.
 */
#include "shell/ContactLayer.h"

#include "auth/AuthController.h"
#include "shell/Appearance.h"
#include "support/SupportContacts.h"
#include "testsupport/Fakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

// The phone option's info has no digit or plus sign, so contacts::link() gives nothing for it.
OpenChatConfig config(bool enabled = true) {
    OpenChatConfig c;
    c.enabled = enabled;
    c.options = {{OpenChatProvider::messenger, QStringLiteral("hlv.page"), std::nullopt},
                 {OpenChatProvider::phone, QStringLiteral("call us"), QStringLiteral("Tổng đài")}};
    return c;
}

TEST(ContactLayer, TheButtonSitsHigherOnlyOnANarrowPlayerRoute) {
    EXPECT_EQ(ContactLayer::bottomMargin(QStringLiteral("/player"), 900), 116);
    // A fractional width just under 1000 still counts as narrow; rounding it first would give 16.
    EXPECT_EQ(ContactLayer::bottomMargin(QStringLiteral("/player"), 999.5), 116);
    EXPECT_EQ(ContactLayer::bottomMargin(QStringLiteral("/player"), 1000), 16);
    EXPECT_EQ(ContactLayer::bottomMargin(QStringLiteral("/course-detail"), 900), 16);
}

TEST(ContactLayer, WithoutASignedInStudentOrOptionsThereIsNoButton) {
    auto flag = std::make_shared<ContactChooserFlag>();
    auto opener = std::make_shared<fakes::RecordingUrlOpener>();
    Notices notices{nullptr};
    // The config is enabled and has options, so the null second argument alone must keep the
    // button hidden.
    ContactLayer nobody(config(), nullptr, flag, opener, &notices);
    EXPECT_FALSE(nobody.buttonVisible());
    EXPECT_FALSE(nobody.openChooser());
    EXPECT_FALSE(flag->isShown());
}

} // namespace
