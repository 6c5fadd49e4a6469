/*
 * Tests the two ways to replace a password: changing it while knowing the old one, and recovering
 * it through a mailed code. Input rules and answer parsing are tested as plain function calls,
 * without a harness. The service tests run against a simulator whose accounts, mail and clock
 * persist through a test, so their steps build on each other and cannot be reordered. The last
 * test covers the device identity that accompanies recovery requests and how it survives in two
 * stores.
 */
#include "auth/PasswordReset.h"
#include "auth/tests/AuthHarness.h"
#include "net/Errors.h"

using namespace hlv;
using namespace hlv::authtest;

namespace {

// Some rows break several rules to pin the order of the checks: with "old" and two empty texts,
// both the new password and the confirmation are missing, but only the new password is reported.
TEST(ChangePassword, ValidationStopsAtTheFirstBrokenRule) {
    // The longest accepted length: fifty itself passes in the last row, while fifty plus one more
    // "x" makes 51 and is refused.
    const QString fifty(50, QLatin1Char('x'));
    const struct {
        QString oldPassword, newPassword, confirmation;
        const char* message; // "" when valid
    } cases[] = {
        {"", "abcdef", "abcdef", "Vui lòng nhập mật khẩu cũ"},
        {"old", "", "", "Vui lòng nhập mật khẩu mới"},
        {"old", "abcdef", "", "Vui lòng nhập mật khẩu xác nhận"},
        {"old", "abcde", "abcde", "Độ dài mật khẩu mới phải từ 6 đến 50 ký tự."},
        {"old", fifty + "x", fifty + "x", "Độ dài mật khẩu mới phải từ 6 đến 50 ký tự."},
        {"oldold", "oldold", "oldold", "Mật khẩu mới phải khác mật khẩu cũ"},
        {"old", "abcdef", "abcdeg", "Mật khẩu xác nhận không trùng khớp"},
        {"old", "abcdef", "abcdef", ""},
        {"old", fifty, fifty, ""},
    };
    for (const auto& c : cases) {
        // Stays empty when nothing is thrown, which is what the valid rows expect.
        QString message;
        try {
            validateChangePassword(
                {QStringLiteral("1"), c.oldPassword, c.newPassword, c.confirmation, QString()});
        } catch (const ApiError& error) {
            message = error.message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.newPassword.toStdString();
    }
}

// The account's password moves from hocvien123 to newpass1 to newpass2, and each successful change
// needs the previous one as its old password.
TEST(ChangePassword, AgainstTheServiceKeepsTheRememberedPasswordOfThatUser) {
    AuthHarness h;
    auto account = h.registry->get<AccountService>();
    runTask(h.credentials()->save(QStringLiteral("hocvien@hlv.vn"), QStringLiteral("hocvien123")));

    EXPECT_EQ(apiErrorOf(account->changePassword({QStringLiteral("1001"), QStringLiteral("wrong1"),
                                                  QStringLiteral("newpass1"), QStringLiteral("newpass1"),
                                                  QStringLiteral("hocvien@hlv.vn")})),
              "Mật khẩu không đúng.");

    // The name differs from the remembered one in case and outer blanks, and must still be
    // recognised as the same user so that the remembered password follows the change.
    runTask(account->changePassword({QStringLiteral("1001"), QStringLiteral("hocvien123"),
                                     QStringLiteral("newpass1"), QStringLiteral("newpass1"),
                                     QStringLiteral(" HocVien@HLV.vn ")}));
    EXPECT_EQ(runTask(h.credentials()->load())->password, "newpass1");
    // Signing in with the new password shows that the service took the change too, not just the
    // local store.
    EXPECT_NO_THROW(
        runTask(h.repository()->signIn(QStringLiteral("hocvien@hlv.vn"), QStringLiteral("newpass1"), false)));

    // Another account's remembered pair stays as it is.
    runTask(h.credentials()->save(QStringLiteral("hocvien2@hlv.vn"), QStringLiteral("hocvien456")));
    runTask(account->changePassword({QStringLiteral("1001"), QStringLiteral("newpass1"),
                                     QStringLiteral("newpass2"), QStringLiteral("newpass2"),
                                     QStringLiteral("hocvien@hlv.vn")}));
    EXPECT_EQ(runTask(h.credentials()->load())->password, "hocvien456");

    // Result codes: "Id" stands in for a missing "ID"; anything but SUCCESS is a failure.
    const struct {
        const char* body;
        const char* message;
    } answers[] = {
        {R"({"Id":"SUCCESS"})", ""},
        {R"({"ID":"success"})", "Hệ thống đang có sự cố, xin hãy thử lại sau."},
        {R"({"ID":null,"Id":"PassFail"})", "Mật khẩu không đúng."},
        {"not json", "Hệ thống đang có sự cố, xin hãy thử lại sau."},
    };
    // Each answer comes with status 200, so the body alone decides. Lower-case "success" fails
    // because the code is compared exactly, and a null "ID" counts as missing, which lets
    // "PassFail" under "Id" select the wrong-password message.
    for (const auto& a : answers) {
        h.sim.addFault({{"method", "PUT"},
                        {"path", ".*/users/changePassword"},
                        {"action", "status"},
                        {"status", 200},
                        {"body", a.body}});
        EXPECT_EQ(apiErrorOf(account->changePassword({QStringLiteral("1001"), QStringLiteral("newpass2"),
                                                      QStringLiteral("newpass3"), QStringLiteral("newpass3"),
                                                      QString()})),
                  QString::fromUtf8(a.message))
            << a.body;
    }
    // An HTTP failure with no body given ends in the same general message as an unreadable answer.
    h.sim.addFault(
        {{"method", "PUT"}, {"path", ".*/users/changePassword"}, {"action", "status"}, {"status", 503}});
    EXPECT_EQ(apiErrorOf(account->changePassword({QStringLiteral("1001"), QStringLiteral("newpass2"),
                                                  QStringLiteral("newpass3"), QStringLiteral("newpass3"),
                                                  QString()})),
              "Hệ thống đang có sự cố, xin hãy thử lại sau.");
}

// The checks are static and need no service, so bad input can be refused before a request exists.
TEST(PasswordRecovery, InputIsCheckedBeforeAnyRequest) {
    EXPECT_NO_THROW(PasswordRecoveryFacade::checkEmail(QStringLiteral("  HocVien@HLV.vn ")));
    // Blanks inside an address are refused whatever kind of space they are (no-break, ideographic, line).
    for (const char* bad : {"", "a@b", "a b@c.vn", "@c.vn", "a@@c.vn", "a\u00a0b@c.vn", "a@c\u3000d.vn",
                            "a@c.vn\nb", "a@b\u2028c.vn"})
        EXPECT_THROW(PasswordRecoveryFacade::checkEmail(QString::fromUtf8(bad)), ApiError) << bad;
    // 510 letters plus the five characters of "@b.vn" make 515: the shape is that of a good
    // address, so the length is what gets it refused.
    EXPECT_THROW(PasswordRecoveryFacade::checkEmail(QString(510, QLatin1Char('a')) + QStringLiteral("@b.vn")),
                 ApiError);

    // The code is trimmed and upper-cased before use. The refused ones have five characters, seven
    // characters, a dash among six, and none at all.
    EXPECT_EQ(PasswordRecoveryFacade::checkCode(QStringLiteral(" ab12cd ")), "AB12CD");
    for (const char* bad : {"ab12c", "ab12cde", "ab-2cd", ""})
        EXPECT_THROW(PasswordRecoveryFacade::checkCode(QString::fromUtf8(bad)), ApiError) << bad;

    EXPECT_NO_THROW(PasswordRecoveryFacade::checkNewPassword(QString(6, 'x'), QString(6, 'x')));
    EXPECT_NO_THROW(PasswordRecoveryFacade::checkNewPassword(QString(50, 'x'), QString(50, 'x')));
    // One below and one above the accepted range of 6 to 50. The exception is caught by hand
    // because its message matters, and ADD_FAILURE reports the length if nothing was thrown.
    for (int length : {5, 51}) {
        try {
            PasswordRecoveryFacade::checkNewPassword(QString(length, 'x'), QString(length, 'x'));
            ADD_FAILURE() << length;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.message(), "Mật khẩu phải có từ 6 đến 50 ký tự");
        }
    }
    // Both texts have a valid length, so the difference between them is the rule being broken.
    EXPECT_THROW(PasswordRecoveryFacade::checkNewPassword(QString(6, 'x'), QString(6, 'y')), ApiError);
}

// The second argument of readResetSeconds is the fallback for a missing, negative or unreadable
// value. Zero is a real answer and must not trigger it, a number sent as text is accepted, and
// fractions are cut off: 90.7 gives 90, not 91.
TEST(PasswordRecovery, ResetAnswersAreReadLeniently) {
    EXPECT_EQ(readResetSeconds(QJsonValue(), 300), 300);
    EXPECT_EQ(readResetSeconds(QJsonValue(-5), 60), 60);
    EXPECT_EQ(readResetSeconds(QJsonValue(0), 300), 0);
    EXPECT_EQ(readResetSeconds(QJsonValue(QStringLiteral("0")), 300), 0);
    EXPECT_EQ(readResetSeconds(QJsonValue(90.7), 60), 90);
    EXPECT_EQ(readResetSeconds(QJsonValue(QStringLiteral("soon")), 60), 60);
    // No message means success; a code such as "code_invalid" falls back to the general text.
    EXPECT_EQ(resetFailureMessage(QStringLiteral("SUCCESS")), std::nullopt);
    EXPECT_EQ(resetFailureMessage(QStringLiteral("code_invalid")),
              QStringLiteral("Hệ thống đang có sự cố. Vui lòng thử lại sau"));
}

TEST(PasswordRecovery, ThreeStepsAgainstTheService) {
    AuthHarness h;
    auto recovery = h.registry->get<PasswordRecoveryFacade>();
    // Remembers the position in the simulator's log, so that the later lookups see just what this
    // test sent.
    const qint64 before = h.sim.lastRequest();

    const ResetCodeTicket ticket = runTask(recovery->requestCode(QStringLiteral("  HocVien@HLV.vn ")));
    EXPECT_EQ(ticket.email, "hocvien@hlv.vn");
    EXPECT_GE(ticket.expiresIn, 0);
    // Reads the request as the simulator received it, which proves that the trimmed, lower-case
    // address was sent and not merely returned in the ticket.
    const QJsonObject sent = h.firstRequest(before, "POST", "/password-reset/code")["form"].toObject();
    EXPECT_EQ(sent["email"].toString(), "hocvien@hlv.vn");
    EXPECT_TRUE(PasswordResetDeviceStore::isValidIdentity(sent["deviceId"].toString()));

    // Asked again at once, the service refuses a second code; the ticket from the first request
    // remains usable.
    EXPECT_EQ(apiErrorOf(recovery->requestCode(QStringLiteral("hocvien@hlv.vn"))),
              "Vui lòng chờ trước khi gửi lại mã");
    // A wrong attempt must not use up the real code, which is verified successfully further down.
    EXPECT_EQ(apiErrorOf(recovery->verifyCode(QStringLiteral("000000"), ticket.email)),
              "Mã xác thực không hợp lệ");

    // The code travels only by mail, so the test fetches the last message the simulator sent to
    // this address. It is then passed in lower case with blanks around it, as a user might type
    // it.
    const QString code =
        h.sim.control("GET", QStringLiteral("mail/last?email=hocvien@hlv.vn")).toObject()["code"].toString();
    // Without a six-character code the steps below would mean nothing, so the test stops here.
    ASSERT_EQ(code.size(), 6);
    const ResetGrant grant = runTask(
        recovery->verifyCode(QStringLiteral(" ") + code.toLower() + QStringLiteral(" "), ticket.email));
    EXPECT_FALSE(grant.resetToken.isEmpty());
    runTask(recovery->setNewPassword(grant, QStringLiteral("matkhaumoi"), QStringLiteral("matkhaumoi")));
    EXPECT_NO_THROW(runTask(
        h.repository()->signIn(QStringLiteral("hocvien@hlv.vn"), QStringLiteral("matkhaumoi"), false)));
    EXPECT_EQ(
        apiErrorOf(recovery->setNewPassword(grant, QStringLiteral("matkhau2"), QStringLiteral("matkhau2"))),
        "Phiên đặt lại mật khẩu đã hết hạn. Vui lòng thực hiện lại")
        << "a grant is used once";

    // A code that expired while the user was away.
    h.sim.control("POST", QStringLiteral("clock"), {{"advanceSeconds", 3600}});
    // The clock was moved on an hour first; otherwise this request would be refused as coming too
    // soon after the first.
    runTask(recovery->requestCode(QStringLiteral("hocvien@hlv.vn")));
    // Another hour passes between sending the code and entering it, so the code itself is right
    // but too old.
    h.sim.control("POST", QStringLiteral("clock"), {{"advanceSeconds", 3600}});
    const QString late =
        h.sim.control("GET", QStringLiteral("mail/last?email=hocvien@hlv.vn")).toObject()["code"].toString();
    EXPECT_EQ(apiErrorOf(recovery->verifyCode(late, QStringLiteral("hocvien@hlv.vn"))),
              "Mã xác thực đã hết hạn. Vui lòng gửi lại mã");

    // Every request of this installation carried the same identity.
    QSet<QString> identities;
    // Requests whose form has no deviceId are skipped. A set of exactly one entry then shows both
    // that an identity was sent and that it never varied.
    for (const QJsonValue& entry : h.sim.requests(before)) {
        const QJsonObject form = entry.toObject()["form"].toObject();
        if (form.contains("deviceId"))
            identities.insert(form["deviceId"].toString());
    }
    EXPECT_EQ(identities.size(), 1);
}

// Each call builds a new PasswordResetDeviceStore over the same two stores, which is how a restart
// is imitated: nothing held in the object itself can carry over.
TEST(PasswordResetDevice, OneIdentityKeptAcrossRestartsAndRestoredFromTheSecureCopy) {
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    auto secure = std::make_shared<fakes::MemorySecureStore>();
    const QString identity = runTask(PasswordResetDeviceStore(preferences, secure).deviceIdentity());
    EXPECT_TRUE(PasswordResetDeviceStore::isValidIdentity(identity));
    EXPECT_EQ(runTask(PasswordResetDeviceStore(preferences, secure).deviceIdentity()), identity)
        << "after a restart";

    // With the preferences entry gone, the secure copy is the one source left for the same
    // identity.
    ASSERT_TRUE(preferences->remove(PasswordResetDeviceStore::kKey));
    EXPECT_EQ(runTask(PasswordResetDeviceStore(preferences, secure).deviceIdentity()), identity);
    EXPECT_EQ(preferences->getString(PasswordResetDeviceStore::kKey), identity) << "written back";

    // Three near misses of a valid identity: upper case, cut to 63 characters, and a trailing line
    // break that a loose pattern match could let through.
    for (const QString& broken : {identity.toUpper(), identity.left(63), identity + QLatin1Char('\n')}) {
        ASSERT_TRUE(preferences->set(PasswordResetDeviceStore::kKey, broken));
        // The secure copy has to go as well, or the old identity could be restored from it instead
        // of a new one being made.
        secure->values.clear();
        const QString replaced = runTask(PasswordResetDeviceStore(preferences, secure).deviceIdentity());
        EXPECT_TRUE(PasswordResetDeviceStore::isValidIdentity(replaced));
        EXPECT_NE(replaced, broken);
    }

    // A new identity that cannot be stored is an error.
    auto fresh = std::make_shared<fakes::MemoryPreferencesStore>();
    // Both stores are empty, so an identity must be created, and it cannot be written to the
    // preferences. Returning it anyway would give a different one after each restart.
    fresh->failWrites = true;
    EXPECT_THROW(
        runTask(
            PasswordResetDeviceStore(fresh, std::make_shared<fakes::MemorySecureStore>()).deviceIdentity()),
        std::runtime_error);
}

} // namespace
