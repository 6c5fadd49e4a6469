#include "core/platform/KeepAwakeHolds.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

using namespace hlv;

namespace {

// The shared switch follows the owners together: on with the first hold, off with the last release, never
// touched in between; repeating an owner's own state changes nothing; an owner that goes away releases.
TEST(KeepAwakeHolds, TheDisplaySleepsOnlyWhenNoOwnerHoldsIt) {
    auto platform = std::make_shared<fakes::RecordingKeepScreenAwake>();
    auto holds = std::make_shared<KeepAwakeHolds>(platform);
    std::shared_ptr<KeepScreenAwake> screen = holds->owner();
    std::shared_ptr<KeepScreenAwake> surface = holds->owner();

    screen->setEnabled(true);   // the page opens
    surface->setEnabled(true);  // the video plays
    surface->setEnabled(false); // paused: the page still holds it
    surface->setEnabled(false);
    EXPECT_EQ(platform->history, QList<bool>{true}) << "a pause must not let the display blank";

    surface->setEnabled(true);
    screen->setEnabled(false); // the page closes first
    EXPECT_EQ(platform->history, QList<bool>{true});
    surface.reset(); // the surface goes, holding
    EXPECT_EQ(platform->history, (QList<bool>{true, false}));
    EXPECT_EQ(holds->held(), 0);
}

} // namespace
