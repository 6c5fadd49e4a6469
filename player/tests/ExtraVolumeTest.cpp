// The volume procedure against a scripted engine, and the memory of accepted extra-volume warnings.
#include "player/ExtraVolume.h"
#include "player/VideoErrors.h"
#include "player/tests/Failures.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QHash>

#include <cmath>

using namespace hlv;
using hlv::testing_player::failureOf;

namespace {

// Keeps what it is told, like libmpv, unless a read-back answer is scripted.
class ScriptedEngine : public VolumeEngine {
public:
    // Holds the last value written under each name. A scripted read-back never changes it, so a
    // test can tell what was set from what was reported.
    QHash<QString, QString> properties;
    // An entry here wins over the stored value when that name is read back, which is how a test
    // plays an engine that clamps or garbles a property.
    QHash<QString, QString> readBackOverride;
    // Every write in call order as "name=value", so tests can check the order and also that
    // nothing was written.
    QStringList writes;

    QCoro::Task<void> setVolumeProperty(QString name, QString value) override {
        writes.append(name + QLatin1Char('=') + value);
        properties.insert(name, value);
        co_return;
    }
    QCoro::Task<QString> volumeProperty(QString name) override {
        co_return readBackOverride.value(name, properties.value(name));
    }
    double number(const QString& name) const { return properties.value(name).toDouble(); }
};

// The target is 100 * cbrt(multiplier * volume / 100), with the multiplier taken as 1 when extra
// is off. For 10 and 50 that is 100 * cbrt(5) = 170.99. The ceiling comes from the multiplier
// alone, at full volume and rounded up: cbrt(10) gives 215.44, so 216, even with extra off. It
// does not go below 150, as the multipliers 3 (144.22) and 1.5 (114.47) show.
TEST(ApplyVolume, MapsTheSliderThroughTheCubeRootUnderARaisedCeiling) {
    const struct {
        double multiplier;
        bool extra;
        double volume;
        const char* ceiling;
        double target;
    } cases[] = {
        {10, true, 100, "216", 215.44346900318837},
        {10, true, 50, "216", 170.9975946676697},
        {10, false, 100, "216", 100.0},
        {10, false, 50, "216", 79.37005259840998},
        {3, true, 100, "150", 144.22495703074082},
        {3, false, 100, "150", 100.0},
        {10, true, 0, "216", 0.0},
        {1000, true, 100, "1000", 1000.0},
        {1.5, true, 100, "150", 114.4714242553332},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multiplier << " " << c.extra << " " << c.volume);
        ScriptedEngine engine;
        runTask(applyVolume(engine, c.extra, c.volume, c.multiplier));
        // The ceiling has to be written first, since mpv limits volume to volume-max.
        ASSERT_EQ(engine.writes.size(), 2);
        EXPECT_EQ(engine.writes[0], QStringLiteral("volume-max=") + c.ceiling);
        EXPECT_NEAR(engine.number("volume"), c.target, 1e-9);
    }
}

TEST(ApplyVolume, ReadBacksAreChecked) {
    ScriptedEngine lowCeiling;
    // The write of 216 is kept, but 150 is read back. That is below the target, so the procedure
    // must fail before it writes the volume.
    lowCeiling.readBackOverride.insert("volume-max", "150.000000");
    EXPECT_EQ(failureOf<VideoStateError>(applyVolume(lowCeiling, true, 100, 10)).message(),
              "libmpv volume-max 150.0 is below target 215.44346900318834.");
    EXPECT_FALSE(lowCeiling.properties.contains("volume"));

    ScriptedEngine garbage;
    garbage.readBackOverride.insert("volume-max", "loud");
    EXPECT_EQ(failureOf<VideoStateError>(applyVolume(garbage, true, 100, 10)).message(),
              "libmpv returned invalid volume-max value: \"loud\".");

    ScriptedEngine clamped;
    clamped.readBackOverride.insert("volume", "130.000000");
    EXPECT_EQ(failureOf<VideoStateError>(applyVolume(clamped, true, 100, 3)).message(),
              "libmpv applied volume 130.0 instead of 144.22495703074082.");

    ScriptedEngine notANumber;
    notANumber.readBackOverride.insert("volume", "nan");
    EXPECT_EQ(failureOf<VideoStateError>(applyVolume(notANumber, false, 100, 3)).message(),
              "libmpv returned invalid volume value: \"nan\".");
}

TEST(ApplyVolume, BadArgumentsAreRefusedBeforeAnythingIsSet) {
    // One engine serves all the refused calls, so the single check at the end covers each of them.
    ScriptedEngine engine;
    for (double multiplier : {0.0, -2.0, std::nan(""), double(INFINITY)}) {
        const auto error = failureOf<VideoArgumentError>(applyVolume(engine, true, 100, multiplier));
        EXPECT_EQ(error.name(), "multiplier");
        EXPECT_EQ(error.problem(), "Must be a positive, finite number.");
    }
    // NaN compares false with both bounds, so a test for "below 0 or above 100" would let it
    // through.
    for (double volume : {100.5, -1.0, std::nan("")}) {
        const auto error = failureOf<VideoRangeError>(applyVolume(engine, false, volume, 3));
        EXPECT_EQ(error.name(), "volume");
        EXPECT_EQ(error.problem(), "Must be between 0.0 and 100.0.");
    }
    // 100 * cbrt(2000) is about 1260, past the limit of 1000, which a multiplier of 1000 reaches
    // exactly.
    EXPECT_EQ(failureOf<VideoRangeError>(applyVolume(engine, true, 100, 2000)).problem(),
              "Must not exceed 1000× because mpv volume-max is 1000.0.");
    EXPECT_TRUE(engine.writes.isEmpty());
}

TEST(ExtraVolumeMultiplierText, DropsAWholeNumbersFraction) {
    EXPECT_EQ(extraVolumeMultiplierText(10), "10");
    EXPECT_EQ(extraVolumeMultiplierText(2.5), "2.5");
    EXPECT_EQ(extraVolumeMultiplierText(3), "3");
}

TEST(ExtraVolumeWarningStore, RemembersAcceptancePerUserAcrossRuns) {
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    {
        ExtraVolumeWarningStore store(preferences);
        EXPECT_TRUE(store.needsWarning("1001"));
        // The id is trimmed before it is stored, so this and the plain "1001" below make one
        // entry.
        EXPECT_TRUE(store.markSeen(" 1001 "));
        EXPECT_TRUE(store.markSeen("0999"));
        EXPECT_TRUE(store.markSeen("1001"));
        EXPECT_FALSE(store.needsWarning("1001"));
        EXPECT_TRUE(store.needsWarning("1002"));
        // The list is sorted, not in order of acceptance: "0999" was accepted second but comes
        // first.
        EXPECT_EQ(preferences->getStringList(ExtraVolumeWarningStore::kPreferencesKey),
                  QStringList({"0999", "1001"}));
        // An empty id always needs it and is never remembered.
        EXPECT_FALSE(store.markSeen("  "));
        EXPECT_TRUE(store.needsWarning(""));
    }
    // The next run reads the stored list.
    ExtraVolumeWarningStore restarted(preferences);
    EXPECT_FALSE(restarted.needsWarning("1001"));
    EXPECT_TRUE(restarted.needsWarning("1002"));
}

TEST(ExtraVolumeWarningStore, StorageFailuresNeverBlock) {
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    preferences->failWrites = true;
    ExtraVolumeWarningStore store(preferences);
    // False reports that the write failed; the acceptance still holds in this store's memory.
    EXPECT_FALSE(store.markSeen("1001"));
    EXPECT_FALSE(store.needsWarning("1001")); // accepted for this run

    auto wrongType = std::make_shared<fakes::MemoryPreferencesStore>();
    // A plain string sits where a list is expected. It counts as no acceptance, and the next
    // markSeen replaces it with a proper list.
    wrongType->set(ExtraVolumeWarningStore::kPreferencesKey, QStringLiteral("1001"));
    ExtraVolumeWarningStore unreadable(wrongType);
    EXPECT_TRUE(unreadable.needsWarning("1001"));
    EXPECT_TRUE(unreadable.markSeen("1001"));
    EXPECT_EQ(wrongType->getStringList(ExtraVolumeWarningStore::kPreferencesKey), QStringList({"1001"}));
}

} // namespace
