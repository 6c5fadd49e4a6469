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

    // Establishes both sessions, then remembers (user name trimmed, password as typed) or forgets the pair.
    QCoro::Task<UserSession> signIn(QString userName, QString password, bool remember);
    QCoro::Task<UserSession> establish(QString userName, QString password);
    // Signs in anew from the remembered pair; nothing when there is none or the service cannot be reached.
    QCoro::Task<std::optional<UserSession>> restore();
    // Drops cookies, the stored session and the device key; forgets the remembered pair when asked. Sends
    // nothing.
    QCoro::Task<void> localSignOut(bool forgetCredentials);
    std::optional<UserSession> currentSession() const { return m_sessions->load(); }
    // Fails with SessionKickedError only when the service says the session is no longer valid.
    QCoro::Task<void> checkSession() override;
    // Builds a new web session for the stored user (after the site refused a play token).
    QCoro::Task<UserSession> reestablishWebSession();
    // Changes the password and keeps the remembered password of that user current. Fails with ApiError.
    QCoro::Task<void> changePassword(QString userId, QString newPassword, QString oldPassword,
                                     QString userName);

    std::shared_ptr<CredentialsStore> credentials() const { return m_credentials; }
    std::shared_ptr<DeviceKeyHolder> deviceKeys() const { return m_deviceKeys; }

private:
    QCoro::Task<UserSession> cookiePath(UserSession session);
    QCoro::Task<WebSessionCookies> bridge(UserSession session);
    QCoro::Task<WebSessionCookies> formSignIn(QString userName, QString password);
    QCoro::Task<UserSession> finalize(UserSession session, WebSessionCookies cookies);
    QCoro::Task<UserSession> withFreshTokens(UserSession session);
    QCoro::Task<bool> isLocked(QString userId);

    std::shared_ptr<UserApi> m_users;
    std::shared_ptr<WebSiteClient> m_site;
    std::shared_ptr<SessionStore> m_sessions;
    std::shared_ptr<CredentialsStore> m_credentials;
    std::shared_ptr<DeviceKeyHolder> m_deviceKeys;
};

} // namespace hlv
