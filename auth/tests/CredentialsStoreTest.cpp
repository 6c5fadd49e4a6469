/*
 * Exercises CredentialsStore against an in-memory preferences store and an in-memory secure store.
 * The tests drive its tasks through runTask, then look at both fakes directly to see where a pair
 * ended up. They pin down the move of a pair from the preferences to the secure store, the reuse
 * of values read ahead, and which store's failures reach the caller. Faults are switched on in the
 * fakes partway through a test, so the order of the steps matters.
 */
#include "auth/CredentialsStore.h"
#include "auth/tests/AuthHarness.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

using namespace hlv;

namespace {

class Credentials_ : public ::testing::Test {
protected:
    std::shared_ptr<fakes::MemoryPreferencesStore> preferences =
        std::make_shared<fakes::MemoryPreferencesStore>();
    std::shared_ptr<fakes::MemorySecureStore> secure = std::make_shared<fakes::MemorySecureStore>();
    // Must stay declared after both fakes: members are initialised in declaration order, and the
    // store takes its pointers from them.
    CredentialsStore store{preferences, secure};
};

TEST_F(Credentials_, SavesTrimmedNameAndExactPassword) {
    runTask(store.save(QStringLiteral("  hv@hlv.vn "), QStringLiteral(" p w ")));
    EXPECT_EQ(runTask(store.load()), (Credentials{QStringLiteral("hv@hlv.vn"), QStringLiteral(" p w ")}));
    EXPECT_TRUE(preferences->keys().isEmpty()) << "secrets never land in the preferences file";

    // A pair is already stored here, so the empty load that follows shows that this save also puts
    // an end to the earlier pair.
    runTask(store.save(QStringLiteral("hv@hlv.vn"), QString()));
    EXPECT_EQ(runTask(store.load()), std::nullopt) << "an empty password is no pair";

    runTask(store.save(QStringLiteral("hv@hlv.vn"), QStringLiteral("x")));
    runTask(store.forget());
    EXPECT_EQ(runTask(store.load()), std::nullopt);
    EXPECT_TRUE(secure->values.isEmpty());
}

TEST_F(Credentials_, MovesAnOldPairFromThePreferencesOnce) {
    ASSERT_TRUE(preferences->set(CredentialsStore::kUserKey, QStringLiteral("old@hlv.vn")));
    ASSERT_TRUE(preferences->set(CredentialsStore::kPasswordKey, QStringLiteral("oldpw")));
    EXPECT_EQ(runTask(store.load()), (Credentials{QStringLiteral("old@hlv.vn"), QStringLiteral("oldpw")}));
    EXPECT_TRUE(preferences->keys().isEmpty());
    EXPECT_EQ(secure->values.value(CredentialsStore::kPasswordKey), "oldpw");
    // The preferences are empty by now, so this second load can only be answered from the secure
    // store.
    EXPECT_EQ(runTask(store.load()), (Credentials{QStringLiteral("old@hlv.vn"), QStringLiteral("oldpw")}));
}

TEST_F(Credentials_, AnOldPairStaysInThePreferencesUntilTheSecureStoreHoldsIt) {
    ASSERT_TRUE(preferences->set(CredentialsStore::kUserKey, QStringLiteral("old@hlv.vn")));
    ASSERT_TRUE(preferences->set(CredentialsStore::kPasswordKey, QStringLiteral("oldpw")));
    secure->failure = QStringLiteral("access denied");
    std::optional<Credentials> loaded;
    QStringList lines;
    {
        authtest::LogCapture log;
        loaded = runTask(store.load());
        // Copied out because the captured list is static and the next LogCapture clears it.
        lines = authtest::LogCapture::lines();
    }

    EXPECT_EQ(loaded, std::nullopt);
    // Stops the test on a mismatch, since first() below needs a non-empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines.first().startsWith(QStringLiteral("CredentialsStore secure read failed: access denied")))
        << lines.first().toStdString();
    EXPECT_EQ(preferences->getString(CredentialsStore::kPasswordKey), "oldpw") << "the only copy is kept";

    secure->failure.reset();
    // The same store object succeeds once the fault is gone: a failed load must not be remembered
    // as "no pair".
    EXPECT_EQ(runTask(store.load()), (Credentials{QStringLiteral("old@hlv.vn"), QStringLiteral("oldpw")}));
    EXPECT_TRUE(preferences->keys().isEmpty());
}

TEST_F(Credentials_, ForgetDeletesTheSecureEntriesEvenWhenThePreferencesCannotBeWritten) {
    runTask(store.save(QStringLiteral("hv@hlv.vn"), QStringLiteral("secret")));
    preferences->failWrites = true;
    // Unlike secure store failures, a failed preferences write does reach the caller, but only
    // after the secure entries are gone.
    EXPECT_THROW(runTask(store.forget()), PreferenceWriteError);
    EXPECT_TRUE(secure->values.isEmpty());
}

TEST_F(Credentials_, ALoadTakesWhatWasReadAheadUnlessASaveOrForgetCameBetween) {
    const Credentials first{QStringLiteral("hv@hlv.vn"), QStringLiteral("one")};
    runTask(store.save(first.userName, first.password));
    secure->answerLater = true;

    store.prefetch();
    // Taken before the event loop runs again, so it counts only reads issued by prefetch itself.
    // The count goes 2 here, 2 after the first load, 4 after the second.
    const int asked = secure->reads;
    EXPECT_EQ(asked, 2) << "both entries are asked for at once";
    EXPECT_EQ(runTask(store.load()), first);
    EXPECT_EQ(secure->reads, asked) << "the load took the answer read ahead";
    EXPECT_EQ(runTask(store.load()), first);
    EXPECT_EQ(secure->reads, asked + 2) << "what was read ahead serves one load only";

    store.prefetch();
    runTask(store.save(first.userName, QStringLiteral("two")));
    // A load served from the earlier read would give "one" here.
    EXPECT_EQ(runTask(store.load()), (Credentials{first.userName, QStringLiteral("two")}));
    store.prefetch();
    runTask(store.forget());
    EXPECT_EQ(runTask(store.load()), std::nullopt) << "a forget drops what was read before it";
}

TEST_F(Credentials_, SecureStoreFailuresNeverReachTheCaller) {
    secure->failure = QStringLiteral("access denied");
    EXPECT_NO_THROW(runTask(store.save(QStringLiteral("a"), QStringLiteral("b"))));
    EXPECT_EQ(runTask(store.load()), std::nullopt);
    EXPECT_NO_THROW(runTask(store.forget()));
}

} // namespace
