/*
 * Runs the gate against a hand-controlled source and reads the source's counters to see which
 * requests got through. Three gates separate the conditions: one that serves, one on a platform
 * not served, and one with no source at all.
 */
#include "shell/UpdateGate.h"
#include "testsupport/FakeUpdateSource.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

using FakeUpdates = fakes::ManualUpdateSource;

TEST(UpdateGate, FollowsThePendingUpdateOnlyWhereItServes) {
    FakeUpdates updates;
    UpdateGate gate(&updates, true);
    UpdateGate otherPlatform(&updates, false);
    UpdateGate noUpdater(nullptr, true);
    QSignalSpy changes(&gate, &UpdateGate::activeChanged);

    EXPECT_FALSE(gate.active());
    gate.install();
    // The gate drops the request itself, so the source never sees an install without a pending
    // update.
    EXPECT_EQ(updates.installs, 0) << "nothing to install";
    updates.setPending(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(gate.active());
    EXPECT_FALSE(otherPlatform.active());
    EXPECT_FALSE(noUpdater.active());

    gate.install();
    gate.install();
    gate.exit();
    otherPlatform.exit();
    // Repeated installs are forwarded each time, so the gate does not latch after the first.
    EXPECT_EQ(updates.installs, 2) << "both buttons always stay active";
    EXPECT_EQ(updates.exits, 1);
}

TEST(UpdateGate, ShowsTheUpdatesOwnTextOrTheDefault) {
    FakeUpdates updates;
    UpdateGate gate(&updates, true);
    const std::pair<QString, QString> cases[] = {
        {"", UpdateGate::kDefaultText},
        {"  \n ", UpdateGate::kDefaultText},
        {"  Bản 2.0 bắt buộc. ", "Bản 2.0 bắt buộc."},
    };
    // Only the outer whitespace goes; the spaces inside the third text stay.
    for (const auto& [own, shown] : cases) {
        updates.text = own;
        EXPECT_EQ(gate.text(), shown);
    }
}

} // namespace
