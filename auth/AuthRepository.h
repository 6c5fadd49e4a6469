#pragma once

#include "auth/CredentialsStore.h"
#include "auth/DeviceKeyHolder.h"
#include "auth/SessionCheck.h"
#include "auth/SessionStore.h"
#include "net/ApiClient.h"
#include "net/WebSiteClient.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

// What the session check reads from an answer: true or false when the service says so, nothing otherwise.
std::optional<bool> sessionVerdict(const QString& body);

// The diagnostic mask of a web session id: its length and last four characters, never the whole id.
QString maskSessionId(const QString& sessionId);

// Sign-in with the web-session bridge, restore, local sign-out, the session check and the repair of the
// web session. No state of its own: everything lives in the stores it is given.
class AuthRepository : public SessionCheck {
public:
    AuthRepository(std::shared_ptr<UserApi> users, std::shared_ptr<WebSiteClient> site,
                   std::shared_ptr<SessionStore> sessions, std::shared_ptr<CredentialsStore> credentials,
                   std::shared_ptr<DeviceKeyHolder> deviceKeys);

    // Every operation keeps its own copies of the collaborators: it runs to its end even when the repository
    // that started it is destroyed meanwhile.

    // Establishes both sessions, then remembers (user name trimmed, password as typed) or forgets the pair.
    QCoro::Task<UserSession> signIn(QString userName, QString password, bool remember);
    QCoro::Task<UserSession> establish(QString userName, QString password);
    // Signs in anew from the remembered pair; nothing when there is none or the service cannot be reached.
    QCoro::Task<std::optional<UserSession>> restore();
    // Drops cookies, the stored session and the device key; forgets the remembered pair when asked. Sends
    // nothing. Every step runs whatever an earlier one met; the first failure is passed on afterwards.
    QCoro::Task<void> localSignOut(bool forgetCredentials);
    std::optional<UserSession> currentSession() const { return m_parts.sessions->load(); }
    // Fails with SessionKickedError only when the service says the session is no longer valid.
    QCoro::Task<void> checkSession() override;
    // Builds a new web session for the stored user (after the site refused a play token).
    QCoro::Task<UserSession> reestablishWebSession();
    // Changes the password and keeps the remembered password of that user current. Fails with ApiError.
    QCoro::Task<void> changePassword(QString userId, QString newPassword, QString oldPassword,
                                     QString userName);

    std::shared_ptr<CredentialsStore> credentials() const { return m_parts.credentials; }
    std::shared_ptr<DeviceKeyHolder> deviceKeys() const { return m_parts.deviceKeys; }

private:
    // The collaborators, copied by value into each coroutine's frame.
    struct Parts {
        std::shared_ptr<UserApi> users;
        std::shared_ptr<WebSiteClient> site;
        std::shared_ptr<SessionStore> sessions;
        std::shared_ptr<CredentialsStore> credentials;
        std::shared_ptr<DeviceKeyHolder> deviceKeys;
    };

    static QCoro::Task<UserSession> signIn(Parts p, QString userName, QString password, bool remember);
    static QCoro::Task<UserSession> establish(Parts p, QString userName, QString password);
    static QCoro::Task<std::optional<UserSession>> restore(Parts p);
    static QCoro::Task<void> localSignOut(Parts p, bool forgetCredentials);
    static QCoro::Task<void> checkSession(Parts p);
    static QCoro::Task<UserSession> reestablishWebSession(Parts p);
    static QCoro::Task<void> changePassword(Parts p, QString userId, QString newPassword, QString oldPassword,
                                            QString userName);
    static QCoro::Task<UserSession> cookiePath(Parts p, UserSession session);
    static QCoro::Task<WebSessionCookies> bridge(Parts p, UserSession session);
    static QCoro::Task<WebSessionCookies> formSignIn(Parts p, QString userName, QString password);
    static QCoro::Task<UserSession> finalize(Parts p, UserSession session, WebSessionCookies cookies);
    static QCoro::Task<UserSession> withFreshTokens(Parts p, UserSession session);
    static QCoro::Task<bool> isLocked(Parts p, QString userId);

    Parts m_parts;
};

} // namespace hlv
