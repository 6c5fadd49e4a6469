/*
 * Turns the chosen theme mode and the desktop's preference into one brightness, and from it builds
 * the colours, icons and texts that the screens read. Colours start as tables and a bundled JSON
 * scheme, become name-to-colour maps and are then copied by property name into the gadgets that
 * Appearance keeps. A mode or desktop change runs refresh(), which replaces those gadgets before
 * it signals. A mode request goes the other way, to the ThemeController, whose modeChanged signal
 * leads back to refresh(). The icon table and the icon font are loaded on first use and kept for
 * the whole process.
 */
#include "shell/Appearance.h"

#include "core/Log.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QResource>

#include <algorithm>
#include <cmath>

namespace hlv {

namespace {

// A file that cannot be opened, broken JSON and a document that is not an object all give an empty
// object, so callers need no error path.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The roles of the brand, as #AARRGGBB: light, dark.
struct Override {
    const char* role;
    const char* light;
    const char* dark;
};
// A name must match the scheme's key exactly to replace its colour; any other name adds a new
// entry. inversePrimary, inverseSurface and onInverseSurface are not listed, so ColorRoles gets
// them from the JSON scheme alone.
constexpr Override kPaletteOverrides[] = {
    {"primary", "#FFE01E24", "#FFFF6B70"},
    {"onPrimary", "#FFFFFFFF", "#FF5D0008"},
    {"primaryContainer", "#FFFDECEA", "#FF711018"},
    {"onPrimaryContainer", "#FF8F1115", "#FFFFDAD9"},
    {"secondary", "#FF337AB7", "#FF8EC7FF"},
    {"onSecondary", "#FFFFFFFF", "#FF5D0008"},
    {"surface", "#FFFFFFFF", "#FF211D1D"},
    {"onSurface", "#FF212121", "#FFF2EDED"},
    {"onSurfaceVariant", "#FF757575", "#FFCFC5C4"},
    {"outlineVariant", "#FFCCCCCC", "#FF514747"},
    {"error", "#FFB71C1C", "#FFFFB4AB"},
    {"onError", "#FFFFFFFF", "#FF690005"},
    {"errorContainer", "#FFFDECEA", "#FF93000A"},
    {"onErrorContainer", "#FF8F1115", "#FFFFDAD6"},
    {"pageBackground", "#FFF1EDEC", "#FF171313"},
};
// The media colours and the scrim are the same in both columns. The first byte is the opacity: B3
// in mediaWhite70 is 179, and 179 / 255 is about 0.70.
constexpr Override kAppColors[] = {
    {"link", "#FF337AB7", "#FF8EC7FF"},         {"accent", "#FF2196F3", "#FF64B5F6"},
    {"warning", "#FFB56A00", "#FFFFB74D"},      {"accentFill", "#FF2196F3", "#FF64B5F6"},
    {"onAccent", "#FFFFFFFF", "#FF082F49"},     {"mediaBlack", "#FF000000", "#FF000000"},
    {"mediaGrey", "#FF4A4A4A", "#FF4A4A4A"},    {"mediaWhite", "#FFFFFFFF", "#FFFFFFFF"},
    {"mediaWhite70", "#B3FFFFFF", "#B3FFFFFF"}, {"mediaBlack87", "#DE000000", "#DE000000"},
    {"mediaWhite24", "#3DFFFFFF", "#3DFFFFFF"}, {"mediaWhite38", "#62FFFFFF", "#62FFFFFF"},
    {"scrim", "#99000000", "#99000000"},
};

QColor argb(const QString& text) {
    return QColor(text); // "#AARRGGBB"
}

// Built once, on the first lookup. If the resource cannot be opened, the empty table is kept as
// well and every later lookup gives an empty string.
const QHash<uint, QString>& iconTable() {
    static const QHash<uint, QString> table = [] {
        QHash<uint, QString> result;
        QFile file(QStringLiteral(":/HLVZizer/design/icons.json"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
            const QJsonObject o = entry.toObject();
            bool okFrom = false;
            bool okTo = false;
            const uint from = o[QLatin1String("codepoint")].toString().toUInt(&okFrom, 16);
            const uint to = o[QLatin1String("font_codepoint")].toString().toUInt(&okTo, 16);
            // An entry is skipped unless both of its codes parse as hexadecimal; of two entries
            // with the same codepoint the later one wins.
            if (okFrom && okTo) {
                // fromUcs4 takes full code points, so a glyph above U+FFFF becomes a surrogate
                // pair, a string of two QChars.
                const char32_t glyph = to;
                result.insert(from, QString::fromUcs4(&glyph, 1));
            }
        }
        return result;
    }();
    return table;
}

// These values are keys into iconTable(), not the font's own code points, so they have to pass
// through iconGlyph() before they are drawn.
uint iconCodepointOf(ThemePreference mode) {
    switch (mode) {
    case ThemePreference::dark:
        return 0xEF9F;
    case ThemePreference::light:
        return 0xF162;
    case ThemePreference::system:
        break;
    }
    return 0xEEFB;
}

QString labelOf(ThemePreference mode) {
    switch (mode) {
    case ThemePreference::dark:
        return QStringLiteral("Tối");
    case ThemePreference::light:
        return QStringLiteral("Sáng");
    case ThemePreference::system:
        break;
    }
    return QStringLiteral("Tự động");
}

} // namespace

WindowSize windowSizeOf(double width) {
    // NaN needs its own test: every comparison with it is false, so it would otherwise fall
    // through to medium. The lower bounds are inclusive: 599.5 is compact, 600 is medium and 840
    // is expanded.
    if (std::isnan(width) || width >= 840)
        return WindowSize::expanded;
    if (width < 600)
        return WindowSize::compact;
    return WindowSize::medium;
}

QVariantMap buildPalette(bool dark) {
    QVariantMap palette;
    const QJsonObject seed =
        readJson(QStringLiteral(":/HLVZizer/design/seed-scheme.json"))[dark ? "dark" : "light"].toObject();
    // The scheme goes in first because insert() replaces an existing entry, which lets the
    // overrides below win. Without the scheme file the palette holds just the overrides.
    for (auto it = seed.begin(); it != seed.end(); ++it)
        palette.insert(it.key(), argb(it.value().toString()));
    for (const Override& o : kPaletteOverrides)
        palette.insert(QLatin1String(o.role), argb(QLatin1String(dark ? o.dark : o.light)));
    return palette;
}

QVariantMap buildAppColors(bool dark) {
    QVariantMap colors;
    for (const Override& o : kAppColors)
        colors.insert(QLatin1String(o.role), argb(QLatin1String(dark ? o.dark : o.light)));
    return colors;
}

namespace {
// Each property of a gadget from the map's entry of the same name.
template <typename Gadget> Gadget fromNamedColors(const QVariantMap& colors) {
    Gadget result;
    const QMetaObject& meta = Gadget::staticMetaObject;
    // propertyOffset() skips properties inherited from a base gadget. The property name is the map
    // key, so renaming a property without its table or scheme entry loses its colour.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        property.writeOnGadget(&result, colors.value(QLatin1String(property.name())));
    }
    return result;
}
} // namespace

ColorRoles ColorRoles::from(const QVariantMap& roles) {
    return fromNamedColors<ColorRoles>(roles);
}

ExtraColors ExtraColors::from(const QVariantMap& colors) {
    return fromNamedColors<ExtraColors>(colors);
}

QString iconGlyph(uint codepoint) {
    return iconTable().value(codepoint);
}

QString iconFontFamily() {
    static const QString family = [] {
        // From the resource's bytes: by file name the font database reads a copy of the file, and the font
        // engine a second one when it first draws with it.
        const QResource resource(QStringLiteral(":/HLVZizer/fonts/MaterialIcons-Regular.ttf"));
        // Uncompressed data is wrapped without a copy, which works because the resource's bytes
        // stay in memory while it is registered. Compressed data has to be unpacked first, since
        // data() would give the packed bytes.
        const QByteArray data =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
                : resource.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // A font that fails to load gets the id -1, which has no families, so this one check
        // covers that case too. The fallback name is then kept for the process and the failure is
        // logged once.
        if (families.isEmpty()) {
            log::line(QStringLiteral("Appearance: the icon font could not be loaded"));
            return QStringLiteral("Material Icons");
        }
        return families.first();
    }();
    return family;
}

Appearance::Appearance(ThemeController* controller, DesktopColorScheme* desktop, Notices* notices,
                       QObject* parent)
    : QObject(parent), m_controller(controller), m_desktop(desktop), m_notices(notices) {
    // The controller must not be null, since it is connected and read here. The desktop scheme may
    // be null; the system mode then counts as light.
    connect(controller, &ThemeController::modeChanged, this, &Appearance::refresh);
    connect(controller, &ThemeController::busyChanged, this, &Appearance::busyChanged);
    if (desktop)
        connect(desktop, &DesktopColorScheme::changed, this, &Appearance::refresh);
    // The colours are built here because refresh() rebuilds them only when the brightness differs
    // from m_dark, which it may never do.
    m_dark = dark();
    m_colors = ColorRoles::from(buildPalette(m_dark));
    m_appColors = ExtraColors::from(buildAppColors(m_dark));
}

// An explicit mode overrides the desktop. The answer is worked out on each call, while m_dark
// remembers the brightness the stored colours were built for.
bool Appearance::dark() const {
    switch (m_controller->mode()) {
    case ThemePreference::dark:
        return true;
    case ThemePreference::light:
        return false;
    case ThemePreference::system:
        break;
    }
    return m_desktop && m_desktop->prefersDark();
}

void Appearance::refresh() {
    const bool nowDark = dark();
    // Going from system on a dark desktop to dark keeps the colours, but the mode's icon and texts
    // differ, so changed() is sent either way. It comes last because bindings read the new colours
    // as soon as it arrives.
    if (nowDark != m_dark) {
        m_dark = nowDark;
        m_colors = ColorRoles::from(buildPalette(m_dark));
        m_appColors = ExtraColors::from(buildAppColors(m_dark));
    }
    Q_EMIT changed();
}

QColor Appearance::withAlpha(const QColor& color, double alpha) {
    QColor result = color.toRgb();
    // Clamped because setAlphaF accepts only 0 to 1.
    result.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return result;
}

QColor Appearance::tint(const QColor& base, const QColor& over, double amount) {
    const QColor layer = withAlpha(over, amount);
    // Whole steps of the 8-bit alpha decide, as Qt.tint does: an opaque layer hides the base, a clear one
    // leaves it as it is.
    if (layer.alpha() == 255)
        return layer;
    if (layer.alpha() == 0)
        return base;
    // Black at 0.25 over opaque white gives 0 * 0.25 + 1 * 0.75 = 0.75 in each channel, with an
    // alpha of 0.25 + 0.75 * 1 = 1.
    const QColor under = base.toRgb();
    const double a = layer.alphaF();
    const double rest = 1.0 - a;
    return QColor::fromRgbF(
        float(layer.redF() * a + under.redF() * rest), float(layer.greenF() * a + under.greenF() * rest),
        float(layer.blueF() * a + under.blueF() * rest), float(a + rest * under.alphaF()));
}

// The opposite of the brightness in force, not of the mode: under system on a dark desktop it is
// light. The button therefore never leads back to system.
QString Appearance::buttonTarget() const {
    return themePreferenceName(dark() ? ThemePreference::light : ThemePreference::dark);
}

QString Appearance::modeIcon() const {
    return iconGlyph(iconCodepointOf(m_controller->mode()));
}

QString Appearance::modeLabel(const QString& mode) const {
    // An unknown name is shown as the system mode here and in iconOfMode(), whereas requestMode()
    // ignores it.
    return labelOf(themePreferenceFromName(mode).value_or(ThemePreference::system));
}

QString Appearance::iconOfMode(const QString& mode) const {
    return iconGlyph(iconCodepointOf(themePreferenceFromName(mode).value_or(ThemePreference::system)));
}

// Under system on a light desktop this reads "Giao diện: Tự động. Chuyển sang Tối."
QString Appearance::buttonTooltip() const {
    return QStringLiteral("Giao diện: ") + labelOf(m_controller->mode()) + QStringLiteral(". Chuyển sang ") +
           modeLabel(buttonTarget()) + QStringLiteral(".");
}

QString Appearance::modeSubtitle() const {
    switch (m_controller->mode()) {
    case ThemePreference::dark:
        return QStringLiteral("Luôn sử dụng giao diện tối");
    case ThemePreference::light:
        return QStringLiteral("Luôn sử dụng giao diện sáng");
    case ThemePreference::system:
        break;
    }
    return QStringLiteral("Theo cài đặt giao diện của thiết bị");
}

QString Appearance::windowSize(double width) const {
    switch (windowSizeOf(width)) {
    case WindowSize::compact:
        return QStringLiteral("compact");
    case WindowSize::medium:
        return QStringLiteral("medium");
    case WindowSize::expanded:
        break;
    }
    return QStringLiteral("expanded");
}

void Appearance::requestMode(const QString& mode) {
    const auto value = themePreferenceFromName(mode);
    if (value)
        runRequest(*value);
}

QCoro::Task<void> Appearance::runRequest(ThemePreference mode) {
    // The pointers are copied into the coroutine because this object may be destroyed while the
    // save is awaited. After the co_await nothing may touch a member; kSaveFailed is static and
    // can still be used.
    QPointer<ThemeController> controller = m_controller;
    QPointer<Notices> notices = m_notices;
    if (!controller)
        co_return;
    const bool ok = co_await controller->setMode(mode);
    if (!ok && notices)
        notices->show(kSaveFailed);
}

} // namespace hlv
