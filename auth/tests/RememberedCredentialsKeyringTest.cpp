/*
 * Runs the save, load and forget cycle of CredentialsStore against a real keyring, with the
 * preferences still in memory. A probe entry is written first to find out whether a keyring can be
 * used at all.
 */
#include "auth/CredentialsStore.h"
#include "host/KeychainSecureStore.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QUuid>

using namespace hlv;

namespace {

// The remembered pair through the real keyring of the test command's D-Bus session.
TEST(RememberedCredentials, LiveInTheSystemKeyring) {
    // The random UUID keeps this run's entries apart from those of other runs in the same keyring.
    auto keyring = std::make_shared<host::KeychainSecureStore>(
        QStringLiteral("HLV Zizer test ") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        std::chrono::seconds(10));
    try {
        runTask(keyring->write(QStringLiteral("probe"), QStringLiteral("1")));
    } catch (const SecureStoreError& error) {
        // With this variable set, a missing keyring fails the test; otherwise the test is skipped.
        if (qEnvironmentVariableIsSet("HLV_REQUIRE_KEYRING"))
            FAIL() << error.what();
        GTEST_SKIP() << "no usable keyring: " << error.what();
    }
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    CredentialsStore store(preferences, keyring);
    runTask(store.save(QStringLiteral(" hocvien@hlv.vn "), QStringLiteral("mật khẩu ")));
    EXPECT_TRUE(preferences->keys().isEmpty());
    // A second store object reads the pair, so it must come from the keyring.
    EXPECT_EQ(runTask(CredentialsStore(preferences, keyring).load()),
              (Credentials{QStringLiteral("hocvien@hlv.vn"), QStringLiteral("mật khẩu ")}));
    runTask(store.forget());
    EXPECT_EQ(runTask(store.load()), std::nullopt);
    runTask(keyring->remove(QStringLiteral("probe")));
}

} // namespace
