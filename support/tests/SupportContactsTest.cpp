/*
 * Checks how a support option becomes a label, an icon path and a link, and how that link reaches
 * the opener. A table of provider and info pairs drives the link checks, with each row run as its
 * own named test. The other option tests build their input with the same helper and compare whole
 * lists or single fields. The last test takes the chooser flag through raising and lowering and
 * counts its signals.
 */
#include "support/SupportContacts.h"

#include "testsupport/Fakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

OpenChatOption option(OpenChatProvider provider, const QString& info, std::optional<QString> label = {}) {
    return OpenChatOption{provider, info, std::move(label)};
}

// One row of the link table. The name becomes the suffix of the generated test's name, so
// GoogleTest needs it unique and made of letters, digits or underscores.
struct LinkCase {
    const char* name;
    OpenChatProvider provider;
    QString info;
    QString expected; // empty: no link
};

class ContactLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ContactLink, IsBuiltFromTheInfo) {
    const LinkCase& c = GetParam();
    const std::optional<QUrl> url = contacts::link(option(c.provider, c.info));
    if (c.expected.isEmpty()) {
        // An unwanted link is printed, so a failing row shows what was built from its info.
        EXPECT_FALSE(url.has_value()) << url.value_or(QUrl()).toString().toStdString();
    } else {
        // A fatal check, because the next line would otherwise dereference an empty optional.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->toString(), c.expected);
    }
}

using P = OpenChatProvider;
// For zalo, "/0900123?src=app#top" loses its leading slash and everything from the question mark
// on, leaving 0900123 after the base. For messenger, "/?x" cleans down to nothing and still gives
// the bare base, whereas info that is blank from the start gives no link. A full https link keeps
// its query, and a telegram address under another scheme, tg or ftp, gives none.
INSTANTIATE_TEST_SUITE_P(
    SupportContacts, ContactLink,
    ::testing::Values(
        LinkCase{"whatsappKeepsDigitsOnly", P::whatsapp, QStringLiteral("+84 90-123 456"),
                 QStringLiteral("https://wa.me/8490123456")},
        LinkCase{"whatsappWithoutDigits", P::whatsapp, QStringLiteral("+ -"), {}},
        LinkCase{"phoneKeepsPlusAndDigits", P::phone, QStringLiteral("(+84) 900 123"),
                 QStringLiteral("tel:+84900123")},
        LinkCase{"phoneWithoutDigits", P::phone, QStringLiteral("call us"), {}},
        LinkCase{"phoneWrittenAsTelLink", P::phone, QStringLiteral("tel:+84 900"),
                 QStringLiteral("tel:+84900")},
        LinkCase{"telegramUserNameWithAt", P::telegram, QStringLiteral("@hlv_support"),
                 QStringLiteral("https://t.me/hlv_support")},
        LinkCase{
            "telegramAppLinkIsAnotherScheme", P::telegram, QStringLiteral("tg://resolve?domain=hlv"), {}},
        LinkCase{"zaloIdWithSlashAndQuery", P::zalo, QStringLiteral("/0900123?src=app#top"),
                 QStringLiteral("https://zalo.me/0900123")},
        LinkCase{"zaloShortLinkWithoutScheme", P::zalo, QStringLiteral("  12345  "),
                 QStringLiteral("https://zalo.me/12345")},
        LinkCase{"messengerPageName", P::messenger, QStringLiteral("hlv.page"),
                 QStringLiteral("https://m.me/hlv.page")},
        LinkCase{"messengerEmptyAfterCleaningIsTheBase", P::messenger, QStringLiteral("/?x"),
                 QStringLiteral("https://m.me/")},
        LinkCase{"fullHttpsLinkUnchanged", P::zalo, QStringLiteral("https://zalo.me/g/abc?x=1"),
                 QStringLiteral("https://zalo.me/g/abc?x=1")},
        LinkCase{"fullLinkSchemeInCapitals", P::messenger, QStringLiteral("HTTPS://www.facebook.com/hlv"),
                 QStringLiteral("https://www.facebook.com/hlv")},
        LinkCase{"ftpLinkWithHost", P::telegram, QStringLiteral("ftp://files.example/x"), {}},
        LinkCase{"blankInfo", P::zalo, QStringLiteral("   "), {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(SupportContacts, LabelsAndIcons) {
    EXPECT_EQ(contacts::displayLabel(option(P::phone, "1")), QStringLiteral("Gọi điện"));
    EXPECT_EQ(contacts::displayLabel(option(P::whatsapp, "1")), QStringLiteral("WhatsApp"));
    EXPECT_EQ(contacts::displayLabel(option(P::zalo, "1", QStringLiteral("Nhóm Zalo"))),
              QStringLiteral("Nhóm Zalo"));
    EXPECT_EQ(contacts::iconAsset(option(P::messenger, "1")),
              QStringLiteral("assets/images/contact/messenger.png"));
}

TEST(SupportContacts, TheAccountGroupLinksReplaceMessengerAndZaloInfos) {
    // Two messenger entries, only the first with a label, show whether the replacement reaches
    // both and leaves the label alone.
    const QList<OpenChatOption> configured{option(P::messenger, "page", QStringLiteral("Hỏi đáp")),
                                           option(P::zalo, "0900"), option(P::phone, "0900"),
                                           option(P::messenger, "other")};
    // A blank group link counts as none: two spaces and nullopt both leave the list as configured.
    EXPECT_EQ(contacts::optionsForUser(configured, QStringLiteral("  "), std::nullopt), configured);

    const QList<OpenChatOption> forUser =
        contacts::optionsForUser(configured, QStringLiteral(" https://m.me/j/group "), std::nullopt);
    // The link arrives trimmed in entries 0 and 3. Zalo keeps 0900 because its own group link is
    // absent, and the phone entry has no group link to take.
    ASSERT_EQ(forUser.size(), 4);
    EXPECT_EQ(forUser[0], option(P::messenger, "https://m.me/j/group", QStringLiteral("Hỏi đáp")));
    EXPECT_EQ(forUser[1], configured[1]);
    EXPECT_EQ(forUser[2], configured[2]);
    EXPECT_EQ(forUser[3].info, QStringLiteral("https://m.me/j/group"));
    EXPECT_EQ(contacts::link(forUser[0]), QUrl(QStringLiteral("https://m.me/j/group")));
}

TEST(SupportContacts, OpenHandsTheLinkToTheOpenerAndReportsItsAnswer) {
    fakes::RecordingUrlOpener opener;
    EXPECT_TRUE(contacts::open(opener, option(P::telegram, "@hlv")));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://t.me/hlv"))});

    opener.result = false;
    EXPECT_FALSE(contacts::open(opener, option(P::telegram, "@hlv")));
    EXPECT_FALSE(contacts::open(opener, option(P::whatsapp, "none")));
    // The count separates the two refusals above: the telegram link was handed over and turned
    // down, while the WhatsApp info has no digits, so the opener was not called a third time.
    EXPECT_EQ(opener.opened.size(), 2);
}

TEST(SupportContacts, OnlyOneChooserAtATime) {
    ContactChooserFlag flag;
    QSignalSpy changes(&flag, &ContactChooserFlag::shownChanged);
    EXPECT_TRUE(flag.tryRaise());
    EXPECT_FALSE(flag.tryRaise());
    flag.lower();
    flag.lower();
    // Four calls give two signals, one for the first raise and one for the first lower; the
    // refused raise and the repeated lower change nothing and stay silent.
    EXPECT_EQ(changes.size(), 2);
    EXPECT_FALSE(flag.isShown());
}

} // namespace
