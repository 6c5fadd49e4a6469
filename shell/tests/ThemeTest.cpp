/*
 * Covers the theme from the stored preference up to the colours on screen. A choice is read from
 * the store, changed through the controller, which shows the new mode at once and takes it back if
 * the save fails, and then combined with the desktop's scheme in Appearance. The remaining tests
 * pin the palette data, colour mixing, icon mapping and window-size limits to exact values. Most
 * theme tests seed the preferences before they build a controller, because it takes its starting
 * mode from the store.
 */
#include "core/OneShot.h"
#include "shell/Appearance.h"
#include "shell/ThemeController.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QCoroSignal>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace hlv;

namespace {

using Stored = std::optional<PreferenceValue>;

// An empty optional means the key is not written at all, which differs from a key holding an
// unusable value.
struct ReadCase {
    const char* name;
    Stored mode;
    Stored legacy;
    ThemePreference expected;
};

TEST(ThemePreferenceStore, ReadsTheChoiceWithTheLegacyFallback) {
    // The new key is tried first, then the legacy flag, then system. Matching is case-sensitive:
    // "Dark" is unknown and falls through to the legacy false, giving light. A mode that is not
    // text behaves differently: qint64(2) gives system even though the legacy flag is true.
    const ReadCase cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, ThemePreference::system},
        {"light", QString("light"), std::nullopt, ThemePreference::light},
        {"dark", QString("dark"), true, ThemePreference::dark},
        {"system beats legacy", QString("system"), true, ThemePreference::system},
        {"legacy true", std::nullopt, true, ThemePreference::dark},
        {"legacy false", std::nullopt, false, ThemePreference::light},
        {"unknown text falls back", QString("Dark"), false, ThemePreference::light},
        {"unknown text, no legacy", QString("sepia"), std::nullopt, ThemePreference::system},
        {"mode of another type", qint64(2), true, ThemePreference::system},
        {"legacy of another type", std::nullopt, QString("true"), ThemePreference::system},
    };
    for (const ReadCase& c : cases) {
        auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
        if (c.mode)
            preferences->set(ThemePreferenceStore::kModeKey, *c.mode);
        if (c.legacy)
            preferences->set(ThemePreferenceStore::kLegacyDarkKey, *c.legacy);
        EXPECT_EQ(ThemePreferenceStore(preferences).read(), c.expected) << c.name;
    }
}

// A store whose writes finish only when the test says so.
class HeldStore : public ThemePreferenceStore {
public:
    // The base class gets an empty memory store; read() and write() are both overridden below, so
    // neither touches it.
    HeldStore() : ThemePreferenceStore(std::make_shared<fakes::MemoryPreferencesStore>()) {}
    ThemePreference read() const override { return ThemePreference::light; }
    QCoro::Task<bool> write(ThemePreference) override {
        // The coroutine keeps its own reference, because release() puts a new gate in the member
        // while this one is still being awaited.
        const std::shared_ptr<detail::OneShot<detail::Nothing>> held = gate;
        co_await *held;
        // Read after the wait, so the outcome is the one passed to release(), not the one in force
        // when the write began.
        co_return result;
    }
    void release(bool ok) {
        // The result is set before resolving, since resolving may resume the waiting write, which
        // reads it. The gate is swapped first as well, so a write started by that resumption waits
        // on a fresh gate and not on the one already resolved.
        result = ok;
        std::exchange(gate, std::make_shared<detail::OneShot<detail::Nothing>>())->resolve({});
    }
    std::shared_ptr<detail::OneShot<detail::Nothing>> gate =
        std::make_shared<detail::OneShot<detail::Nothing>>();
    bool result = true;
};

class Theme : public ::testing::Test {
protected:
    // The store below wraps this same object, so a test can seed keys, make writes fail and
    // inspect what was saved behind the controller's back. It must stay declared first, because
    // the store's initialiser uses it.
    std::shared_ptr<fakes::MemoryPreferencesStore> preferences =
        std::make_shared<fakes::MemoryPreferencesStore>();
    std::shared_ptr<ThemePreferenceStore> store = std::make_shared<ThemePreferenceStore>(preferences);
};

TEST_F(Theme, ASavedChangeLeavesOnlyTheNewKey) {
    preferences->set(ThemePreferenceStore::kLegacyDarkKey, true);
    ThemeController controller(store);
    EXPECT_EQ(controller.mode(), ThemePreference::dark);

    EXPECT_TRUE(runTask(controller.setMode(ThemePreference::light)));
    EXPECT_EQ(controller.state(), (ThemeController::State{ThemePreference::light, false}));
    // A successful save removes the legacy flag; were it left behind, a later read without a
    // usable mode would bring the old choice back.
    EXPECT_EQ(preferences->keys(), QStringList{ThemePreferenceStore::kModeKey});
    EXPECT_EQ(preferences->getString(ThemePreferenceStore::kModeKey), "light");
}

TEST_F(Theme, AFailedSaveShowsTheNewModeThenFallsBackAndKeepsTheLegacyKey) {
    preferences->set(ThemePreferenceStore::kLegacyDarkKey, true);
    ThemeController controller(store);
    // Set only after the legacy key was stored, because that seeding is itself a write.
    preferences->failWrites = true;
    QList<ThemeController::State> seen;
    QObject::connect(&controller, &ThemeController::modeChanged, [&] { seen.append(controller.state()); });

    EXPECT_FALSE(runTask(controller.setMode(ThemePreference::system)));
    EXPECT_EQ(controller.state(), (ThemeController::State{ThemePreference::dark, false}));
    // The first state shows the new mode while busy, before the outcome is known; the second is
    // the rollback to the dark mode read at the start, no longer busy.
    const QList<ThemeController::State> expected{{ThemePreference::system, true},
                                                 {ThemePreference::dark, false}};
    EXPECT_EQ(seen, expected);
    // The legacy key is the only record of the user's choice here, so a failed save must not
    // remove it.
    EXPECT_TRUE(preferences->contains(ThemePreferenceStore::kLegacyDarkKey));
}

TEST_F(Theme, TheModeInForceIsTrueWithoutAWriteAndABusyControllerRefuses) {
    auto held = std::make_shared<HeldStore>();
    ThemeController controller(held);
    QSignalSpy modeChanges(&controller, &ThemeController::modeChanged);
    QSignalSpy busyChanges(&controller, &ThemeController::busyChanged);

    // HeldStore would keep any write waiting, so this call can finish only because no write is
    // started for the mode already in force.
    EXPECT_TRUE(runTask(controller.setMode(ThemePreference::light)));
    EXPECT_EQ(modeChanges.count(), 0);
    EXPECT_EQ(busyChanges.count(), 0);

    // The task is kept rather than awaited. setMode() runs up to the held write during the call,
    // which is why busy() is already true on the next line.
    auto first = controller.setMode(ThemePreference::dark);
    EXPECT_TRUE(controller.busy());
    // The refusal returns at once without waiting for the first change and leaves it undisturbed:
    // the final mode is dark, not system.
    EXPECT_FALSE(runTask(controller.setMode(ThemePreference::system))) << "a second change overlapped";
    held->release(true);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(controller.state(), (ThemeController::State{ThemePreference::dark, false}));
    EXPECT_EQ(modeChanges.count(), 1) << "busy alone must not count as a change of mode";
    // Once when the write starts and once when it ends; neither the refused call nor the one that
    // needed no write adds to it.
    EXPECT_EQ(busyChanges.count(), 2);
}

TEST_F(Theme, UnderSystemTheButtonOffersTheOppositeOfTheDesktopAndFollowsItLive) {
    FixedColorScheme desktop(true);
    Notices notices{nullptr};
    ThemeController controller(store);
    Appearance appearance(&controller, &desktop, &notices);

    EXPECT_TRUE(appearance.dark());
    // With nothing stored the mode is system, so the target depends on the desktop: dark now,
    // hence light.
    EXPECT_EQ(appearance.buttonTarget(), "light");
    EXPECT_EQ(appearance.buttonTooltip(), "Giao diện: Tự động. Chuyển sang Sáng.");
    EXPECT_EQ(appearance.modeIcon(), appearance.icon(0xEEFB));
    EXPECT_EQ(appearance.colors().surface, QColor("#FF211D1D"));

    QSignalSpy changed(&appearance, &Appearance::changed);
    desktop.setDark(false);
    // A change of the desktop's scheme must be announced, and just once, though it alters the
    // brightness, the tooltip and the colours together.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(appearance.buttonTooltip(), "Giao diện: Tự động. Chuyển sang Tối.");
    EXPECT_EQ(appearance.colors().surface, QColor("#FFFFFFFF"));

    // Back to dark, so toggle() has to choose light explicitly, after which the desktop's scheme
    // no longer decides.
    desktop.setDark(true);
    appearance.toggle();
    // toggle() gives back no task to await, so the end of the save is seen through busy().
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }));
    EXPECT_EQ(controller.mode(), ThemePreference::light);
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(appearance.buttonTooltip(), "Giao diện: Sáng. Chuyển sang Tối.");
}

TEST_F(Theme, AFailedSaveFromTheControlsShowsTheNotice) {
    FixedColorScheme desktop(false);
    Notices notices{nullptr};
    ThemeController controller(store);
    Appearance appearance(&controller, &desktop, &notices);
    QSignalSpy shown(&notices, &Notices::shown);
    preferences->failWrites = true;

    appearance.requestMode("dark");
    // wait() notices only signals emitted after it starts; the count covers a notice already shown
    // during requestMode().
    ASSERT_TRUE(shown.wait(2000) || shown.count() == 1);
    EXPECT_EQ(shown.first().at(0).toString(), "Không thể lưu giao diện. Vui lòng thử lại.");
    EXPECT_EQ(shown.first().at(1).toInt(), 4000);
    EXPECT_EQ(controller.mode(), ThemePreference::system);

    // The mode already in force: nothing changes and nothing is said.
    appearance.requestMode("system");
    // Gives any queued work a chance to run, so a late notice would still be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
}

TEST(Palette, TheBrandRolesAreExactAndTheOthersComeFromTheSeedScheme) {
    const QVariantMap light = buildPalette(false);
    const QVariantMap dark = buildPalette(true);
    EXPECT_EQ(light["primary"].value<QColor>(), QColor("#FFE01E24"));
    EXPECT_EQ(dark["primary"].value<QColor>(), QColor("#FFFF6B70"));
    EXPECT_EQ(light["pageBackground"].value<QColor>(), QColor("#FFF1EDEC"));
    EXPECT_EQ(dark["onErrorContainer"].value<QColor>(), QColor("#FFFFDAD6"));
    EXPECT_EQ(dark["outlineVariant"].value<QColor>(), QColor("#FF514747"));
    // Not overridden: the generated scheme's values.
    EXPECT_EQ(light["tertiary"].value<QColor>(), QColor("#FF715B2E"));
    EXPECT_EQ(light["inverseSurface"].value<QColor>(), QColor("#FF392E2D"));
    EXPECT_EQ(dark["tertiary"].value<QColor>(), QColor("#FFE0C38C"));

    EXPECT_EQ(buildAppColors(true)["onAccent"].value<QColor>(), QColor("#FF082F49"));
    // 0x99 is 153 of 255, an opacity of 0.6.
    EXPECT_EQ(buildAppColors(false)["scrim"].value<QColor>().alpha(), 0x99);
    EXPECT_EQ(buildAppColors(false)["mediaWhite38"].value<QColor>(), QColor("#62FFFFFF"));
}

// The typed roles the screens read are the built palette's entries of the same names, in both brightnesses:
// a role whose name the data lacks would be drawn as an invalid (transparent) colour.
template <typename Gadget> void expectEveryRoleFrom(const QVariantMap& built, const char* what) {
    const Gadget typed = Gadget::from(built);
    const QMetaObject& meta = Gadget::staticMetaObject;
    // Without this check a type with no properties would skip the loop and pass.
    ASSERT_GT(meta.propertyCount() - meta.propertyOffset(), 0);
    // Starting at propertyOffset() leaves out inherited properties. Walking the metaobject means a
    // newly added role is tested without a change here.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QColor color = qvariant_cast<QColor>(property.readOnGadget(&typed));
        EXPECT_TRUE(color.isValid()) << what << " lacks " << property.name();
        // Validity alone would miss a role filled from another entry, so the value is compared
        // under the property's own name.
        EXPECT_EQ(color, built.value(QLatin1String(property.name())).value<QColor>())
            << what << property.name();
    }
}

TEST(Palette, TheTypedRolesComeFromTheBuiltColours) {
    expectEveryRoleFrom<ColorRoles>(buildPalette(false), "light palette");
    expectEveryRoleFrom<ColorRoles>(buildPalette(true), "dark palette");
    expectEveryRoleFrom<ExtraColors>(buildAppColors(false), "light extra colours");
    expectEveryRoleFrom<ExtraColors>(buildAppColors(true), "dark extra colours");
    EXPECT_EQ(ColorRoles::from(buildPalette(true)).primary, QColor("#FFFF6B70"));
    EXPECT_EQ(ExtraColors::from(buildAppColors(false)).mediaWhite70, QColor("#B3FFFFFF"));
    // An empty map leaves the role invalid instead of substituting a colour, which is what lets
    // the validity check above detect a missing name.
    EXPECT_FALSE(ColorRoles::from({}).surface.isValid()) << "a missing role stays invalid";
}

// The screens' colour mixing gives what Qt.tint and Qt.rgba(c.r, c.g, c.b, alpha) gave for the same colours
// (the expected channels were read from those).
TEST(ColourMixing, TintAndAlphaMatchWhatQmlGave) {
    const QColor primary("#FFE01E24");
    const QColor light("#FFFFFFFF");
    const QColor dark("#FF211D1D");
    const struct {
        QColor base;
        double amount;
        float r, g, b;
    } tints[] = {
        {light, 0.1, 0.987838566f, 0.911757052f, 0.914106965f},
        {light, 0.2, 0.975692391f, 0.823529422f, 0.828229189f},
        {dark, 0.1, 0.204318300f, 0.114122227f, 0.116472118f},
        {dark, 0.2, 0.279209584f, 0.114503704f, 0.119218737f},
    };
    // Each channel is layer * amount + base * (1 - amount). For white at 0.1 the green channel is
    // 0x1E / 255 * 0.1 + 0.9, about 0.9118. QColor keeps 16 bits per channel, so the comparison is
    // finer than eight-bit colour codes would allow.
    for (const auto& t : tints) {
        const QColor mixed = Appearance::tint(t.base, primary, t.amount);
        EXPECT_EQ(mixed, QColor::fromRgbF(t.r, t.g, t.b, 1.0f))
            << t.base.name().toStdString() << " " << t.amount;
    }
    EXPECT_EQ(Appearance::tint(light, primary, 0), light) << "nothing laid over";
    EXPECT_EQ(Appearance::tint(light, primary, 1), primary) << "an opaque layer hides the base";
    // The base's zero opacity does not weigh its colour: red is 1 * 0.5 + 0 * 0.5 = 0.5, although
    // only the white layer is visible.
    const QColor halfClear = Appearance::tint(QColor(0, 0, 0, 0), QColor(255, 255, 255), 0.5);
    EXPECT_NEAR(halfClear.alphaF(), 0.5, 1e-4) << "a clear base shows the layer's opacity";
    EXPECT_NEAR(halfClear.redF(), 0.5, 1e-4);

    const struct {
        QColor color;
        double alpha;
        QColor expected;
    } alphas[] = {
        {primary, 0.1, QColor::fromRgbF(primary.redF(), primary.greenF(), primary.blueF(), 0.1f)},
        {QColor("#B3FFFFFF"), 0.06, QColor::fromRgbF(1, 1, 1, 0.06f)}, // replaced, not multiplied
        {QColor("#FF757575"), 0.6, QColor("#99757575")},
        {primary, 1.5, primary}, // held within 0..1
        {primary, -1, QColor::fromRgbF(primary.redF(), primary.greenF(), primary.blueF(), 0)},
    };
    // The given alpha takes the place of the colour's own: 0.6 on an opaque grey gives 0x99, and
    // 0.06 on a colour with alpha 0xB3 stays 0.06. Values outside the range are clamped, so 1.5
    // leaves the colour opaque and -1 makes it clear.
    for (const auto& a : alphas)
        EXPECT_EQ(Appearance::withAlpha(a.color, a.alpha), a.expected)
            << a.color.name(QColor::HexArgb).toStdString();
}

TEST(Palette, IconsMapToTheBundledFont) {
    EXPECT_EQ(iconGlyph(0xEF9F), QString(QChar(0xE51C)));  // dark_mode
    EXPECT_EQ(iconGlyph(0xF02A0), QString(QChar(0xF083))); // warning_amber, beyond 16 bits
    // A code without a mapping gives an empty string, not the character with that code.
    EXPECT_EQ(iconGlyph(0x1234), QString());
}

TEST(WindowSizeClass, BoundariesAndNonNumbers) {
    // Each limit belongs to the larger class: 600 is medium and 840 expanded. NaN is not less than
    // any limit, and it is expected in the largest class rather than the smallest.
    const std::pair<double, WindowSize> cases[] = {
        {0, WindowSize::compact},
        {599.9, WindowSize::compact},
        {600, WindowSize::medium},
        {839.5, WindowSize::medium},
        {840, WindowSize::expanded},
        {4000, WindowSize::expanded},
        {std::nan(""), WindowSize::expanded},
    };
    for (const auto& [width, expected] : cases)
        EXPECT_EQ(windowSizeOf(width), expected) << width;
    EXPECT_FALSE(isNotCompact(599));
    EXPECT_TRUE(isNotCompact(600));
}

} // namespace
