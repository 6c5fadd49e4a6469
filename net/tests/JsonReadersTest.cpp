/*
 * Checks how loosely typed JSON becomes objects, integers and text, and which wording the error
 * types hand to the user. The decoding cases run through one table and compare either a key of the
 * decoded object or the start of the thrown error. The reader cases decode one object and probe it
 * with fitting, unfitting, null and absent members. The last two tests pin the texts that
 * failureText() gives, for a few errors in full and for transport failures by fragments that must
 * or must not appear.
 */
#include "net/JsonReaders.h"
#include "net/Errors.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>

using namespace hlv;

namespace {

// A row sets either key or error, not both. The field left empty marks the outcome that must not
// happen, and the loop relies on that to tell a wrong success from a wrong failure.
struct DecodeCase {
    const char* name;
    QJsonValue input;
    std::optional<QString> key;   // expected key of the decoded object
    std::optional<QString> error; // or the expected start of the format error
};

TEST(JsonObjectDecoder, DecodesOrFailsWithTheFormatText) {
    // Text in front of the JSON is skipped, but that does not change what kind of value is found:
    // the warning line followed by an object gives key "a", while "x [{"a":1}]" is reported as a
    // list and the object inside it is not picked out.
    const DecodeCase cases[] = {
        {"object text", QStringLiteral(R"({"Login":"SUCCESS"})"), QStringLiteral("Login"), {}},
        {"warning line before the object",
         QStringLiteral("Warning: x in y.php line 3\n{\"a\":1}"),
         QStringLiteral("a"),
         {}},
        {"padded", QStringLiteral("  \n {\"a\":1}  "), QStringLiteral("a"), {}},
        {"already a map", QJsonObject{{"m", 1}}, QStringLiteral("m"), {}},
        {"array",
         QStringLiteral("[1,2]"),
         {},
         QStringLiteral("Expected JSON object string, got decoded List<dynamic>")},
        {"text before an array",
         QStringLiteral("x [{\"a\":1}]"),
         {},
         QStringLiteral("Expected JSON object string, got decoded List<dynamic>")},
        {"number", QStringLiteral("12"), {}, QStringLiteral("Expected JSON object string, got decoded int")},
        {"empty", QString(""), {}, QStringLiteral("Expected JSON object, got empty string")},
        {"blank", QStringLiteral(" \t\n "), {}, QStringLiteral("Expected JSON object, got empty string")},
        {"null", QJsonValue(QJsonValue::Null), {}, QStringLiteral("Expected JSON object, got null")},
        {"a boolean value", QJsonValue(true), {}, QStringLiteral("Expected JSON object, got bool")},
        {"html",
         QStringLiteral("<html><body>Not Found</body></html>"),
         {},
         QStringLiteral("FormatException")},
        {"truncated object", QStringLiteral("{\"a\":"), {}, QStringLiteral("FormatException")},
    };
    for (const DecodeCase& c : cases) {
        // All rows share the same assertions, so the name is what tells them apart in a failure.
        SCOPED_TRACE(c.name);
        try {
            const QJsonObject object = decodeJsonObject(c.input);
            // ASSERT leaves the test at once, which protects the dereference of an empty key below
            // but also skips the remaining rows.
            ASSERT_TRUE(c.key) << "decoded unexpectedly";
            EXPECT_TRUE(object.contains(*c.key));
        } catch (const FormatError& error) {
            ASSERT_TRUE(c.error) << error.what();
            // Comparing only the start lets the FormatException rows pass without repeating the
            // parser's own detail.
            EXPECT_TRUE(error.message().startsWith(*c.error)) << error.what();
        }
    }
}

TEST(LenientReaders, IntegerTextAndLookup) {
    const QJsonObject o = decodeJsonObject(QStringLiteral(
        R"({"i":7,"r":7.9,"neg":-7.9,"t":" 7 ","w":"seven","l":[7],"n":null,"big":12,"half":12.5,"b":true,
            "IsLock":null,"isLock":"1","Name":"  An  "})"));
    EXPECT_EQ(readInt(o["i"]), 7);
    // The fraction is cut toward zero: 7.9 gives 7 and -7.9 gives -7, where rounding down would
    // give -8.
    EXPECT_EQ(readInt(o["r"]), 7);
    EXPECT_EQ(readInt(o["neg"]), -7);
    EXPECT_EQ(readInt(o["t"]), 7);
    // The second argument is the fallback for text that is no number, for a list even when it
    // holds a single number, and for an absent member.
    EXPECT_EQ(readInt(o["w"], 5), 5);
    EXPECT_EQ(readInt(o["l"], 5), 5);
    EXPECT_EQ(readInt(o["missing"], 5), 5);
    EXPECT_EQ(readInt(o["n"]), 0);

    // A whole number reads without a decimal part, so 12 does not become "12.0".
    EXPECT_EQ(readText(o["big"]), "12");
    EXPECT_EQ(readText(o["half"]), "12.5");
    EXPECT_EQ(readText(o["b"]), "true");
    EXPECT_EQ(readText(o["missing"]), "");
    // The optional reader trims and then turns blank or null into no value, whereas readText()
    // gives an empty string for an absent member.
    EXPECT_EQ(readOptionalText(o["Name"]), QStringLiteral("An"));
    EXPECT_EQ(readOptionalText(QJsonValue(QStringLiteral("   "))), std::nullopt);
    EXPECT_EQ(readOptionalText(o["n"]), std::nullopt);

    EXPECT_EQ(readText(lookup(o, QStringLiteral("IsLock"), QStringLiteral("isLock"))), "1")
        << "null counts as absent";
    EXPECT_EQ(readInt(lookup(o, QStringLiteral("i"), QStringLiteral("t"))), 7);
}

TEST(ErrorModel, TextFormsAreTheMessages) {
    EXPECT_EQ(failureText(ApiError(QStringLiteral("Sai mật khẩu"))), "Sai mật khẩu");
    EXPECT_EQ(failureText(SessionKickedError(SessionKickedError::defaultMessage())),
              "Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
    EXPECT_EQ(failureText(WebSessionError(QStringLiteral("x"))), "x");
    const TransportError transport(TransportErrorKind::badResponse, QStringLiteral("boom"), 502,
                                   QByteArray("b"));
    EXPECT_EQ(transportErrorKindName(transport.kind()), "badResponse");
    EXPECT_EQ(transport.status(), 502);
    EXPECT_EQ(transport.detail(), "boom");
    EXPECT_EQ(failureText(transport), transport.message());
    // what() must hold UTF-8, or the accented letters would not survive the conversion back.
    EXPECT_EQ(QString::fromUtf8(transport.what()), transport.message());
}

// What a student reads for a transport failure: Vietnamese, no internal names or technical detail, the
// status number (and the reason phrase of 401 and 403) kept for the playback failure rules, and none of the
// words those rules take for a lost session.
TEST(ErrorModel, TransportFailuresReadAsShortVietnameseTexts) {
    // Every fragment must occur in the text. A status together with connectionError stands for an
    // answer that had begun when the connection broke.
    struct Case {
        TransportErrorKind kind;
        std::optional<int> status;
        QStringList fragments;
    };
    const Case cases[] = {
        {TransportErrorKind::connectionTimeout, std::nullopt, {"Máy chủ không phản hồi"}},
        {TransportErrorKind::receiveTimeout, std::nullopt, {"ngừng gửi dữ liệu"}},
        {TransportErrorKind::connectionError, std::nullopt, {"Không kết nối được"}},
        {TransportErrorKind::connectionError, 403, {"bị ngắt giữa chừng", "403 Forbidden"}},
        {TransportErrorKind::badResponse, 500, {"Máy chủ đang gặp sự cố", "(mã 500)"}},
        {TransportErrorKind::badResponse, std::nullopt, {"không hợp lệ"}},
        {TransportErrorKind::cancel, std::nullopt, {"bị hủy"}},
        {TransportErrorKind::other, 401, {"401 Unauthorized"}},
    };
    for (const Case& c : cases) {
        // The detail deliberately carries an English Qt phrase and an address, so the exclusions
        // below show that it does not reach the user's text.
        const TransportError error(c.kind, QStringLiteral("QNetworkReply: Error transferring http://x/y"),
                                   c.status);
        const QString text = failureText(error);
        SCOPED_TRACE(text.toStdString());
        for (const QString& fragment : c.fragments)
            EXPECT_TRUE(text.contains(fragment)) << fragment.toStdString();
        for (const char* never :
             {"TransportError", "Error transferring", "http://", "[", "session", "đăng nhập"})
            EXPECT_FALSE(text.contains(QLatin1String(never), Qt::CaseInsensitive)) << never;
        // Checked in both directions: the word must appear with a status and must be missing
        // without one.
        EXPECT_EQ(text.contains(QStringLiteral("mã")), c.status.has_value());
    }
}

} // namespace
