/*
 * Tests the session's stored text, the store that keeps it in the preferences, the reading of a
 * session check's answer and the masking of session ids. They run on plain values and in-memory
 * preferences, with no event loop or network.
 */
#include "auth/SessionStore.h"
#include "auth/AuthRepository.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

using namespace hlv;

namespace {

TEST(UserSession, StoredFormKeepsItsKeyOrderAndReadsBack) {
    // The fields are filled by position. tokenLogin is absent and phpSessionId is an empty text,
    // so the round trip has to keep the two apart.
    UserSession s{QStringLiteral("1001"),
                  QStringLiteral("hv@hlv.vn"),
                  QStringLiteral("Nguyễn \"An\""),
                  QStringLiteral("c"),
                  std::nullopt,
                  QString(""),
                  std::nullopt,
                  QStringLiteral("https://zalo.example/g")};
    EXPECT_EQ(
        s.toJson(),
        QStringLiteral(R"({"idUser":"1001","userName":"hv@hlv.vn","name":"Nguyễn \"An\"","idCookie":"c",)"
                       R"("tokenLogin":null,"phpSessionId":"","messengerGroupUrl":null,)"
                       R"("zaloGroupUrl":"https://zalo.example/g"})"));
    EXPECT_EQ(UserSession::fromJson(s.toJson()), s) << "an empty text stays an empty text, null stays absent";
    // One cookie token is not enough: idCookie is set here, but tokenLogin is absent.
    EXPECT_FALSE(s.hasCookieTokens());
}

TEST(SessionStore, LoadsOnlyReadableSessionsWithAUserId) {
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    SessionStore store(preferences);
    EXPECT_FALSE(store.load());

    const struct {
        const char* name;
        PreferenceValue stored;
        bool readable;
    } cases[] = {
        {"corrupt JSON", QStringLiteral("{\"idUser\":"), false},
        {"an array", QStringLiteral("[1]"), false},
        {"empty", QString(""), false},
        {"no user id", QStringLiteral(R"({"userName":"a"})"), false},
        {"a number for the id", QStringLiteral(R"({"idUser":1001})"), true},
        {"another type under the key", true, false},
    };
    // Each row overwrites the same key and loads again through the same store object. A numeric id
    // is accepted, while a stored bool is treated as no session rather than as an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(preferences->set(SessionStore::kSessionKey, c.stored));
        EXPECT_EQ(store.load().has_value(), c.readable);
    }

    const UserSession session{QStringLiteral("7"), {}, {}, {}, {}, QStringLiteral("sid"), {}, {}};
    store.save(session);
    EXPECT_EQ(store.load(), session);
    // Saving also raises the logged-in flag, and clear must lower it along with removing the
    // session, so the two entries agree.
    EXPECT_EQ(preferences->getBool(SessionStore::kLoggedInKey), true);
    store.clear();
    EXPECT_FALSE(store.load());
    EXPECT_EQ(preferences->getBool(SessionStore::kLoggedInKey), false);

    preferences->failWrites = true;
    EXPECT_THROW(store.save(session), PreferenceWriteError) << "storage failures reach the caller";
}

// There are three outcomes: ended, valid, and no verdict, which is an empty optional and must not
// sign anyone out. Numbers are not simply tested for zero: 1.7 is valid but 2 is not. Text is
// matched without regard to case or outer blanks, so " FaLsE " ends the session, while "yes"
// decides nothing.
TEST(SessionCheck, OnlyAnExplicitFalseEndsTheSession) {
    const struct {
        const char* body;
        std::optional<bool> verdict;
    } cases[] = {
        {R"({"valid":false})", false},
        {R"({"valid":0})", false},
        {R"({"valid":"0"})", false},
        {R"({"valid":" FaLsE "})", false},
        {R"({"valid":2})", false},
        {R"({"valid":true})", true},
        {R"({"valid":1})", true},
        {R"({"valid":1.7})", true},
        {R"({"valid":"1"})", true},
        {R"({"valid":"True"})", true},
        {R"({"valid":"yes"})", {}},
        {R"({"valid":null})", {}},
        {R"({"other":false})", {}},
        {"", {}},
        {"  ", {}},
        {"[false]", {}},
        {"<html>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionVerdict(QString::fromUtf8(c.body)), c.verdict) << c.body;
}

// Twelve characters leave room to show the last four, 3456. With three, a tail would reveal the
// whole id, so stars are shown and just the length is given.
TEST(SessionCheck, MasksTheSessionId) {
    EXPECT_EQ(maskSessionId(QStringLiteral("abcdef123456")), "len=12,tail=3456");
    EXPECT_EQ(maskSessionId(QStringLiteral("abc")), "len=3,tail=****");
}

} // namespace
