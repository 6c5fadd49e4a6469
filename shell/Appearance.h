#pragma once

#include "shell/DesktopColorScheme.h"
#include "shell/ThemeController.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <functional>
#include <memory>
#include <utility>

QT_FORWARD_DECLARE_CLASS(QJSEngine)
QT_FORWARD_DECLARE_CLASS(QQmlEngine)

namespace hlv {

// Window width classes in logical pixels: compact below 600, expanded from 840 (and for a width that is
// not a number), medium between.
enum class WindowSize { compact, medium, expanded };
WindowSize windowSizeOf(double width);
inline bool isNotCompact(double width) {
    return windowSizeOf(width) != WindowSize::compact;
}

// The colour roles of one brightness: the generated scheme with the app's own colours laid over it.
QVariantMap buildPalette(bool dark);
// The extra colours attached to both themes.
QVariantMap buildAppColors(bool dark);

// The palette roles the screens read (`Appearance.colors.<role>`), taken by name from buildPalette().
class ColorRoles {
    Q_GADGET
    QML_VALUE_TYPE(colorRoles)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface)
    Q_PROPERTY(QColor pageBackground MEMBER pageBackground)
public:
    QColor primary;
    QColor onPrimary;
    QColor inversePrimary;
    QColor secondary;
    QColor error;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor pageBackground;

    // Every property from the entry of its name; a role the map lacks stays invalid.
    static ColorRoles from(const QVariantMap& roles);
    bool operator==(const ColorRoles&) const = default;
};

// The extra colours the screens read (`Appearance.appColors.<name>`), taken by name from buildAppColors().
class ExtraColors {
    Q_GADGET
    QML_VALUE_TYPE(extraColors)
    Q_PROPERTY(QColor link MEMBER link)
    Q_PROPERTY(QColor accent MEMBER accent)
    Q_PROPERTY(QColor accentFill MEMBER accentFill)
    Q_PROPERTY(QColor onAccent MEMBER onAccent)
    Q_PROPERTY(QColor warning MEMBER warning)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor mediaBlack MEMBER mediaBlack)
    Q_PROPERTY(QColor mediaGrey MEMBER mediaGrey)
    Q_PROPERTY(QColor mediaWhite MEMBER mediaWhite)
    Q_PROPERTY(QColor mediaWhite70 MEMBER mediaWhite70)
    Q_PROPERTY(QColor mediaWhite38 MEMBER mediaWhite38)
    Q_PROPERTY(QColor mediaWhite24 MEMBER mediaWhite24)
public:
    QColor link;
    QColor accent;
    QColor accentFill;
    QColor onAccent;
    QColor warning;
    QColor scrim;
    QColor mediaBlack;
    QColor mediaGrey;
    QColor mediaWhite;
    QColor mediaWhite70;
    QColor mediaWhite38;
    QColor mediaWhite24;

    static ExtraColors from(const QVariantMap& colors);
    bool operator==(const ExtraColors&) const = default;
};
// The glyph of the bundled icon font for a Material icon code point; empty when unknown.
QString iconGlyph(uint codepoint);
// Registers the bundled icon font with the application once; its family name.
QString iconFontFamily();

// The spacing scale of margins, paddings and gaps (`Appearance.space.<step>`), in logical pixels.
class SpaceScale {
    Q_GADGET
    QML_VALUE_TYPE(spaceScale)
    Q_PROPERTY(int xxs READ xxs CONSTANT)
    Q_PROPERTY(int xs READ xs CONSTANT)
    Q_PROPERTY(int s READ s CONSTANT)
    Q_PROPERTY(int m READ m CONSTANT)
    Q_PROPERTY(int l READ l CONSTANT)
    Q_PROPERTY(int xl READ xl CONSTANT)
    Q_PROPERTY(int xxl READ xxl CONSTANT)
    Q_PROPERTY(int xxxl READ xxxl CONSTANT)
public:
    int xxs() const { return 2; }
    int xs() const { return 4; }
    int s() const { return 8; }
    int m() const { return 12; }
    int l() const { return 16; }
    int xl() const { return 20; }
    int xxl() const { return 24; }
    int xxxl() const { return 32; }
};

// The corner radii (`Appearance.radius.<step>`): cards, fields and buttons, panels, dialogs.
class RadiusScale {
    Q_GADGET
    QML_VALUE_TYPE(radiusScale)
    Q_PROPERTY(int s READ s CONSTANT)
    Q_PROPERTY(int m READ m CONSTANT)
    Q_PROPERTY(int l READ l CONSTANT)
    Q_PROPERTY(int xl READ xl CONSTANT)
public:
    int s() const { return 2; }
    int m() const { return 4; }
    int l() const { return 12; }
    int xl() const { return 16; }
};

// The type scale in pixels (`Appearance.type.<role>`), smallest first.
class TypeScale {
    Q_GADGET
    QML_VALUE_TYPE(typeScale)
    Q_PROPERTY(int micro READ micro CONSTANT)
    Q_PROPERTY(int tiny READ tiny CONSTANT)
    Q_PROPERTY(int footnote READ footnote CONSTANT)
    Q_PROPERTY(int caption READ caption CONSTANT)
    Q_PROPERTY(int small READ small CONSTANT)
    Q_PROPERTY(int body READ body CONSTANT)
    Q_PROPERTY(int bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(int subtitle READ subtitle CONSTANT)
    Q_PROPERTY(int titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(int title READ title CONSTANT)
    Q_PROPERTY(int headline READ headline CONSTANT)
    Q_PROPERTY(int section READ section CONSTANT)
    Q_PROPERTY(int display READ display CONSTANT)
public:
    // The contact button's caption.
    int micro() const { return 10; }
    // Badges: the ratio ring's number, the extra-volume label.
    int tiny() const { return 11; }
    // The version footer.
    int footnote() const { return 11; }
    // Messages under fields, subtitles of rows, the time pill.
    int caption() const { return 12; }
    // Field labels, secondary lines of cards and rows.
    int small() const { return 13; }
    int body() const { return 14; }
    // Card titles, button labels, the session notice.
    int bodyLarge() const { return 15; }
    int subtitle() const { return 16; }
    // Chapter titles, the search dialog's and the player's titles.
    int titleSmall() const { return 18; }
    // Page and dialog headings.
    int title() const { return 20; }
    int headline() const { return 22; }
    // Section headers and the profile's tabs.
    int section() const { return 17; }
    // The reset code's field.
    int display() const { return 24; }
};

// Transient notices (snack bars) shown over the whole window, one at a time, 4 seconds each.
class Notices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // No default constructor, for the reason Navigator gives: QML must get the shell's instance from
    // create().
    explicit Notices(QObject* parent) : QObject(parent) {}
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static Notices* create(QQmlEngine*, QJSEngine*);
    static constexpr int kDurationMs = 4000;
    // A notice with an action stays longer, so that there is time to reach its button.
    static constexpr int kActionDurationMs = 8000;
    Q_INVOKABLE void show(const QString& text) {
        m_action = {};
        ++m_serial;
        Q_EMIT shown(text, kDurationMs);
        Q_EMIT actionShown(QString(), m_serial);
    }
    // A notice with one action (its button's text and what it does). The action runs at most once, only
    // while its notice is the latest: a later notice takes its place.
    void showWithAction(const QString& text, const QString& actionText, std::function<void()> action) {
        m_action = std::move(action);
        ++m_serial;
        Q_EMIT shown(text, kActionDurationMs);
        Q_EMIT actionShown(actionText, m_serial);
    }
    // The button of notice `serial` was pressed.
    Q_INVOKABLE void triggerAction(int serial) {
        if (serial != m_serial || !m_action)
            return;
        std::function<void()> action = std::exchange(m_action, {});
        action();
    }
Q_SIGNALS:
    void shown(const QString& text, int durationMs);
    // After every shown: the action's text ("" for none) and the serial its button passes back.
    void actionShown(const QString& actionText, int serial);

private:
    std::function<void()> m_action;
    int m_serial = 0;
};

// What the screens read of the appearance: the brightness in force (the desktop's under `system`), the
// palette and the extra colours for it, the icon glyphs, and the appearance controls' texts and actions.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(hlv::ColorRoles colors READ colors NOTIFY changed)
    Q_PROPERTY(hlv::ExtraColors appColors READ appColors NOTIFY changed)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)
    // The constant scales of the layouts.
    Q_PROPERTY(hlv::SpaceScale space READ space CONSTANT)
    Q_PROPERTY(hlv::RadiusScale radius READ radius CONSTANT)
    Q_PROPERTY(hlv::TypeScale type READ type CONSTANT)
    // The header button: the mode it switches to, its icon and its tooltip.
    Q_PROPERTY(QString buttonTarget READ buttonTarget NOTIFY changed)
    Q_PROPERTY(QString modeIcon READ modeIcon NOTIFY changed)
    Q_PROPERTY(QString buttonTooltip READ buttonTooltip NOTIFY changed)
    Q_PROPERTY(QString modeSubtitle READ modeSubtitle NOTIFY changed)

public:
    Appearance(ThemeController* controller, DesktopColorScheme* desktop, Notices* notices,
               QObject* parent = nullptr);
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static Appearance* create(QQmlEngine*, QJSEngine*);

    static inline const QString kSaveFailed = QStringLiteral("Không thể lưu giao diện. Vui lòng thử lại.");

    bool dark() const;
    QString mode() const { return m_controller->modeName(); }
    bool busy() const { return m_controller->busy(); }
    const ColorRoles& colors() const { return m_colors; }
    const ExtraColors& appColors() const { return m_appColors; }
    QString iconFont() const { return iconFontFamily(); }
    SpaceScale space() const { return {}; }
    RadiusScale radius() const { return {}; }
    TypeScale type() const { return {}; }
    QString buttonTarget() const;
    QString modeIcon() const;
    QString buttonTooltip() const;
    QString modeSubtitle() const;

    Q_INVOKABLE QString icon(uint codepoint) const { return iconGlyph(codepoint); }
    // A glyph of the icon font by the font's own code point (icons no screen names by code point).
    Q_INVOKABLE QString glyph(uint fontCodepoint) const {
        const char32_t c = fontCodepoint;
        return QString::fromUcs4(&c, 1);
    }
    // Colour mixing for the screens: `color` with its opacity set to `alpha` (0 to 1, its own replaced), and
    // `over` laid at the opacity `amount` over `base`, i.e. the colour that shows.
    Q_INVOKABLE static QColor withAlpha(const QColor& color, double alpha);
    Q_INVOKABLE static QColor tint(const QColor& base, const QColor& over, double amount);

    Q_INVOKABLE QString modeLabel(const QString& mode) const;
    Q_INVOKABLE QString iconOfMode(const QString& mode) const;
    // "compact", "medium" or "expanded".
    Q_INVOKABLE QString windowSize(double width) const;
    Q_INVOKABLE bool notCompact(double width) const { return isNotCompact(width); }

    // The appearance controls' shared action: change the mode; a refusal or a failed save shows a notice.
    Q_INVOKABLE void requestMode(const QString& mode);
    Q_INVOKABLE void toggle() { requestMode(buttonTarget()); }

Q_SIGNALS:
    void changed();
    void busyChanged();

private:
    void refresh();
    QCoro::Task<void> runRequest(ThemePreference mode);

    QPointer<ThemeController> m_controller;
    QPointer<DesktopColorScheme> m_desktop;
    QPointer<Notices> m_notices;
    bool m_dark = false;
    ColorRoles m_colors;
    ExtraColors m_appColors;
};

} // namespace hlv
