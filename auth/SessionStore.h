#pragma once

#include "auth/UserSession.h"
#include "core/platform/PreferencesStore.h"

#include <memory>

namespace hlv {

// The current UserSession in the preferences store, with a boolean mirror for outside readers.
class SessionStore {
public:
    explicit SessionStore(std::shared_ptr<PreferencesStore> preferences)
        : m_preferences(std::move(preferences)) {}

    // Nothing when no readable session with a user id is stored.
    std::optional<UserSession> load() const;
    // Fails with PreferenceWriteError when the store cannot persist.
    void save(const UserSession& session);
    void clear();

    static inline const QString kSessionKey = QStringLiteral("hlv_user_session");
    static inline const QString kLoggedInKey = QStringLiteral("hlv_is_logged_in");

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace hlv
