#pragma once

#include "core/platform/PreferencesStore.h"

#include <QCoroTask>
#include <QObject>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace hlv {

// The stored appearance choice, in declaration order.
enum class ThemePreference { system, light, dark };

QString themePreferenceName(ThemePreference value);
std::optional<ThemePreference> themePreferenceFromName(const QString& name);

// The appearance choice in the preferences store. Reading never fails (anything unusable means `system`);
// writing never throws and reports whether the choice was saved.
class ThemePreferenceStore {
public:
    explicit ThemePreferenceStore(std::shared_ptr<PreferencesStore> preferences)
        : m_preferences(std::move(preferences)) {}
    virtual ~ThemePreferenceStore() = default;

    static inline const QString kModeKey = QStringLiteral("appearance.theme_mode");
    // The older boolean form, read only as a fallback and removed after every successful save.
    static inline const QString kLegacyDarkKey = QStringLiteral("appearance.dark_mode");

    virtual ThemePreference read() const;
    virtual QCoro::Task<bool> write(ThemePreference value);

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

// The appearance in force and whether a change is being saved. A change shows at once and falls back to
// the old mode when it cannot be saved.
class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ThemeController is created by the application")
    // "system", "light" or "dark".
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    struct State {
        ThemePreference mode = ThemePreference::system;
        bool busy = false;
        bool operator==(const State&) const = default;
    };

    explicit ThemeController(std::shared_ptr<ThemePreferenceStore> store, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    ThemePreference mode() const { return m_state.mode; }
    QString modeName() const { return themePreferenceName(m_state.mode); }
    bool busy() const { return m_state.busy; }

    // True when `mode` is in force and saved (or already was in force); false when refused (a change is
    // still being saved) or when saving failed.
    QCoro::Task<bool> setMode(ThemePreference mode);

Q_SIGNALS:
    // Only a change of mode rebuilds the appearance; busy changes alone do not emit modeChanged.
    void modeChanged();
    void busyChanged();

private:
    void publish(State next);

    std::shared_ptr<ThemePreferenceStore> m_store;
    State m_state;
};

} // namespace hlv
