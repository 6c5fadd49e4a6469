/*
 * Holds the sign-in form's text, remember choice and field errors, and hands a submission that
 * passes its checks to the authentication controller. One changed signal covers edits, validation,
 * authentication state and the lookup of remembered credentials that the constructor starts. That
 * lookup and the recovery route both finish later, possibly after this object is gone, so each
 * comes back through a guarded pointer.
 */
#include "screens/entry/SignInController.h"

#include "core/Log.h"

namespace hlv {

SignInController::SignInController(AuthController* auth, std::shared_ptr<AccountService> account,
                                   Navigator* navigator, Notices* notices, QObject* parent)
    : QObject(parent),
      m_auth(auth),
      m_account(std::move(account)),
      m_navigator(navigator),
      m_notices(notices) {
    connect(auth, &AuthController::stateChanged, this, &SignInController::changed);
    prefill();
}

bool SignInController::busy() const {
    return m_auth && m_auth->status() == AuthController::Status::Busy;
}

QString SignInController::message() const {
    // The text counts only in SignedOut, so while an attempt is Busy no message shows.
    if (!m_auth || m_auth->status() != AuthController::Status::SignedOut)
        return {};
    return m_auth->messageText();
}

void SignInController::setUserName(const QString& text) {
    if (text == m_userName)
        return;
    m_userName = text;
    m_typed = true;
    Q_EMIT changed();
}

void SignInController::setPassword(const QString& text) {
    if (text == m_password)
        return;
    m_password = text;
    m_typed = true;
    Q_EMIT changed();
}

void SignInController::setRemember(bool value) {
    if (value == m_remember || busy())
        return;
    m_remember = value;
    Q_EMIT changed();
}

void SignInController::togglePasswordHidden() {
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT changed();
}

bool SignInController::submit() {
    if (busy() || !m_auth)
        return false;
    // Both errors are set afresh on each submit, so two fields can be marked at once and a
    // corrected one loses its mark. A name of three blanks trims to empty and is refused.
    m_userNameError = m_userName.trimmed().isEmpty() ? kMissingUserName : QString();
    // A password of blanks is a password: only an empty one is refused.
    m_passwordError = m_password.isEmpty() ? kMissingPassword : QString();
    Q_EMIT changed();
    if (!m_userNameError.isEmpty() || !m_passwordError.isEmpty())
        return false;
    m_auth->signIn(m_userName, m_password, m_remember);
    return true;
}

void SignInController::openRecovery() {
    if (busy() || !m_navigator)
        return;
    // The route's result can arrive after this object is destroyed; the callback then does
    // nothing.
    QPointer<SignInController> self(this);
    m_navigator->push(kRecoveryRoute, {}, [self](const QVariant& result) {
        if (self)
            self->recoveryFinished(result);
    });
}

void SignInController::recoveryFinished(const QVariant& result) {
    const QString email = result.toString();
    if (email.isEmpty())
        return;
    m_userName = email;
    m_password.clear();
    m_typed = true;
    Q_EMIT changed();
    if (m_notices)
        m_notices->show(kPasswordReset);
}

QCoro::Task<void> SignInController::prefill() {
    QPointer<SignInController> self(this);
    // This local reference keeps the service alive across the await even if this object, and
    // m_account with it, is destroyed.
    const std::shared_ptr<AccountService> account = m_account;
    std::optional<Credentials> remembered;
    bool failed = false;
    try {
        remembered = co_await account->rememberedCredentials();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("SignInScreen: remembered credentials unavailable: "), error);
        // A failed lookup still ends the prefill below, leaving the fields as they are.
        failed = true;
    }
    if (!self || self->m_prefillDone)
        co_return;
    self->m_prefillDone = true;
    // The keyring may answer late: what the student has typed by then wins over the remembered account.
    if (!failed && remembered && !self->m_typed) {
        self->m_userName = remembered->userName;
        self->m_password = remembered->password;
        self->m_remember = true;
    }
    Q_EMIT self->changed();
}

} // namespace hlv
