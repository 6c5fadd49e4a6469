/*
 * Keeps the session as JSON under one preferences key and a signed-in flag under another. Loading
 * relies on the JSON alone and never consults the flag.
 */
#include "auth/SessionStore.h"

#include "core/Log.h"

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
    std::optional<UserSession> session = UserSession::fromJson(*text);
    // The stored web session and remember-me tokens must never reach a log line.
    if (session)
        for (const auto& secret : {session->idCookie, session->tokenLogin, session->phpSessionId})
            if (secret)
                log::registerSecret(*secret);
    return session;
}

// The flag is written last, so it turns true only after the session write has returned without
// throwing.
void SessionStore::save(const UserSession& session) {
    m_preferences->write(kSessionKey, session.toJson());
    m_preferences->write(kLoggedInKey, true);
}

void SessionStore::clear() {
    m_preferences->erase(kSessionKey);
    m_preferences->write(kLoggedInKey, false);
}

} // namespace hlv
