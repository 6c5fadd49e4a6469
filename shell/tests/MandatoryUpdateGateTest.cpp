/*
 * Drives gates from a source whose pending state and text are set by hand, then counts the
 * requests that come back to it. The same source feeds a serving and a non-serving gate, so its
 * counters show which of them forwarded a call.
 */
#include "shell/MandatoryUpdateGate.h"
#include "testsupport/FakeUpdateSource.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

using FakeUpdates = fakes::ManualUpdateSource;

TEST(MandatoryUpdateGate, FollowsThePendingUpdateOnlyWhereItServes) {
    FakeUpdates updates;
    MandatoryUpdateGate gate(&updates, true);
    MandatoryUpdateGate otherPlatform(&updates, false);
    MandatoryUpdateGate noUpdater(nullptr, true);
    QSignalSpy changes(&gate, &MandatoryUpdateGate::activeChanged);

    EXPECT_FALSE(gate.active());
    gate.install();
    EXPECT_EQ(updates.installs, 0) << "nothing to install";
    updates.setPending(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(gate.active());
    EXPECT_FALSE(otherPlatform.active());
    EXPECT_FALSE(noUpdater.active());

    // The first install leaves the gate active, so the second is forwarded too.
    gate.install();
    gate.install();
    gate.exit();
    // The exit of the gate that does not serve is dropped, which keeps exits at 1.
    otherPlatform.exit();
    EXPECT_EQ(updates.installs, 2) << "both buttons always stay active";
    EXPECT_EQ(updates.exits, 1);
}

TEST(MandatoryUpdateGate, ShowsTheUpdatesOwnTextOrTheDefault) {
    FakeUpdates updates;
    MandatoryUpdateGate gate(&updates, true);
    const std::pair<QString, QString> cases[] = {
        {"", MandatoryUpdateGate::kDefaultText},
        {"  \n ", MandatoryUpdateGate::kDefaultText},
        {"  Bản 2.0 bắt buộc. ", "Bản 2.0 bắt buộc."},
    };
    // The text changes after the gate was built, so text() must read the source at each call.
    for (const auto& [own, shown] : cases) {
        updates.text = own;
        EXPECT_EQ(gate.text(), shown);
    }
}

} // namespace
