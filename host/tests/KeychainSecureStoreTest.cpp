#include "host/KeychainSecureStore.h"
#include "testsupport/TestSupport.h"

#include <QUuid>

using namespace std::chrono_literals;
using hlv::SecureStoreError;
using hlv::host::KeychainSecureStore;

namespace {

// Runs against the real keyring of the D-Bus session that the test command starts. Outside it (no keyring
// service) the test is skipped unless HLV_REQUIRE_KEYRING is set.
TEST(KeychainSecureStore, WritesReadsAndDeletesASecret) {
    KeychainSecureStore store(
        QStringLiteral("HLV Zizer test ") + QUuid::createUuid().toString(QUuid::WithoutBraces), 10s);
    const QString key = QStringLiteral("hlv_remembered_pass");
    try {
        runTask(store.write(key, QStringLiteral("mật khẩu, với dấu phẩy")));
    } catch (const SecureStoreError& error) {
        if (qEnvironmentVariableIsSet("HLV_REQUIRE_KEYRING"))
            FAIL() << error.what();
        GTEST_SKIP() << "no usable keyring: " << error.what();
    }
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("mật khẩu, với dấu phẩy"));
    runTask(store.write(key, QStringLiteral("second")));
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("second"));
    runTask(store.remove(key));
    EXPECT_EQ(runTask(store.read(key)), std::nullopt);
    EXPECT_NO_THROW(runTask(store.remove(key))) << "removing an absent entry succeeds";
}

} // namespace
