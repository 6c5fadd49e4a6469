/*
 * Loads, saves and announces the appearance choice. The two name functions are each other's
 * inverse and define the stored text; the store uses them to read and write, and the controller
 * keeps the value in memory. setMode() publishes the new mode first, awaits the store, then
 * publishes the outcome, with the busy flag holding off a second change in between.
 */
#include "shell/ThemeController.h"

#include "core/Log.h"

#include <QPointer>

namespace hlv {

QString themePreferenceName(ThemePreference value) {
    switch (value) {
    case ThemePreference::light:
        return QStringLiteral("light");
    case ThemePreference::dark:
        return QStringLiteral("dark");
    case ThemePreference::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemePreference> themePreferenceFromName(const QString& name) {
    if (name == QLatin1String("light"))
        return ThemePreference::light;
    if (name == QLatin1String("dark"))
        return ThemePreference::dark;
    if (name == QLatin1String("system"))
        return ThemePreference::system;
    return std::nullopt;
}

ThemePreference ThemePreferenceStore::read() const {
    try {
        // A missing or unknown name falls through to the older key: "blue" with a legacy true
        // gives dark.
        if (const auto stored = m_preferences->getString(kModeKey))
            if (const auto mode = themePreferenceFromName(*stored))
                return *mode;
        if (const auto legacy = m_preferences->getBool(kLegacyDarkKey))
            return *legacy ? ThemePreference::dark : ThemePreference::light;
    } catch (const std::exception&) {
        // A value of another type is as good as none.
    }
    return ThemePreference::system;
}

QCoro::Task<bool> ThemePreferenceStore::write(ThemePreference value) {
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    try {
        // Saving comes before the removal below, so a failed save leaves the legacy value for
        // read() to fall back on.
        if (!preferences->set(kModeKey, themePreferenceName(value)))
            co_return false;
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("ThemePreferenceStore: saving the appearance failed: "), error);
        co_return false;
    }
    try {
        preferences->remove(kLegacyDarkKey);
    } catch (const std::exception&) {
        // The legacy key only matters while the new one is missing.
    }
    co_return true;
}

ThemeController::ThemeController(std::shared_ptr<ThemePreferenceStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    m_state.mode = m_store->read();
}

void ThemeController::publish(State next) {
    const State previous = m_state;
    m_state = next;
    // Compared through local copies, since a slot may change m_state again; by now the getters
    // already return the new values.
    if (previous.mode != next.mode)
        Q_EMIT modeChanged();
    if (previous.busy != next.busy)
        Q_EMIT busyChanged();
}

QCoro::Task<bool> ThemeController::setMode(ThemePreference mode) {
    // Tested before the mode, so even a request for the mode being saved is refused.
    if (m_state.busy)
        co_return false;
    if (mode == m_state.mode)
        co_return true;
    const ThemePreference old = m_state.mode;
    // The controller may be destroyed during the await; the coroutine's own reference keeps the
    // store alive, and `self` tells whether there is still anything to publish to.
    const std::shared_ptr<ThemePreferenceStore> store = m_store;
    QPointer<ThemeController> self(this);
    publish({mode, true});
    const bool saved = co_await store->write(mode);
    // If light to dark fails, modeChanged fires a second time, back to light; after a successful
    // save only busyChanged does.
    if (self)
        self->publish({saved ? mode : old, false});
    co_return saved;
}

} // namespace hlv
