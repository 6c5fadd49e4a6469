#include "core/MediaEngine.h"
#include "testsupport/TestSupport.h"

#include <mpv/client.h>

#include <QFile>

namespace {

bool libmpvMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
}

// Starting the program does not load libmpv (and the ~170 libraries behind it); the first player does.
TEST(MediaEngine, LibmpvLoadsWithTheFirstPlayer) {
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        GTEST_SKIP() << "needs /proc";
    hlv::initializeMediaEngine();
    EXPECT_TRUE(hlv::isMediaEngineInitialized());
    EXPECT_FALSE(libmpvMapped());

    mpv_handle* player = mpv_create();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(libmpvMapped());
    EXPECT_EQ(mpv_client_api_version() >> 16, MPV_CLIENT_API_VERSION >> 16);
    EXPECT_EQ(mpv_initialize(player), 0);
    mpv_terminate_destroy(player);
}

} // namespace
