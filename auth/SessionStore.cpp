#include "auth/SessionStore.h"

namespace hlv {

std::optional<UserSession> SessionStore::load() const {
    std::optional<QString> text;
    try {
        text = m_preferences->getString(kSessionKey);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
    if (!text || text->isEmpty())
        return std::nullopt;
    return UserSession::fromJson(*text);
}

void SessionStore::save(const UserSession& session) {
    m_preferences->write(kSessionKey, session.toJson());
    m_preferences->write(kLoggedInKey, true);
}

void SessionStore::clear() {
    m_preferences->erase(kSessionKey);
    m_preferences->write(kLoggedInKey, false);
}

} // namespace hlv
