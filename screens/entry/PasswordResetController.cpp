/*
 * Carries a password reset from e-mail to code to new password, with coroutines that await the
 * facade and write each outcome into a single state variant. A submit method checks the typed text
 * and calls the matching request, which starts a coroutine; that publishes a busy copy of the
 * step, awaits the reply, then publishes either the next step or the old one with an error. State
 * changes go through publish, which also decides whether the countdown timer restarts, runs on or
 * stops. The coroutines share one request serial, so a reply counts only while its request is the
 * latest.
 */
#include "screens/entry/PasswordResetController.h"

#include "net/Errors.h"

namespace hlv {

namespace {
// Merges several lambdas into one visitor for std::visit. A lambda that names a type wins over a
// generic one, which lets Done be handled apart from the steps that have busy and error members.
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

PasswordResetController::PasswordResetController(std::shared_ptr<PasswordRecoveryFacade> facade,
                                                 QObject* parent)
    : QObject(parent), m_facade(std::move(facade)) {
    m_timer.setInterval(1000);
    // Every timeout counts as one full second, so the drift a coarse timer allows would add up
    // over a long countdown.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PasswordResetController::tick);
}

bool PasswordResetController::busy() const {
    return std::visit(Overloaded{[](const Done&) { return false; }, [](const auto& s) { return s.busy; }},
                      m_state);
}

QString PasswordResetController::error() const {
    return std::visit(Overloaded{[](const Done&) { return QString(); },
                                 [](const auto& s) { return s.error.value_or(QString()); }},
                      m_state);
}

QString PasswordResetController::email() const {
    // Empty in the e-mail step even while a request is running; from the code step on, the address
    // comes from the ticket or the grant, not from the typed text.
    return std::visit(Overloaded{[](const EmailStep&) { return QString(); },
                                 [](const CodeStep& s) { return s.ticket.email; },
                                 [](const NewPasswordStep& s) { return s.grant.email; },
                                 [](const Done& s) { return s.email; }},
                      m_state);
}

void PasswordResetController::publish(State next) {
    m_state = std::move(next);
    // Only a generation not seen before restarts the countdowns. Busy and error updates of
    // generation 1 leave the clock running; a successful resend arrives as generation 2 and resets
    // it.
    if (const auto* code = std::get_if<CodeStep>(&m_state); code && code->generation != m_shownGeneration) {
        m_shownGeneration = code->generation;
        startCountdowns(code->ticket);
    } else if (!code) {
        m_timer.stop();
    }
    Q_EMIT stateChanged();
    // Sent even when no number moved, because codeEnabled and resendEnabled also depend on busy()
    // and notify through this signal.
    Q_EMIT countdownChanged();
    if (const auto* done = std::get_if<Done>(&m_state))
        Q_EMIT finished(done->email);
}

// Requests.

void PasswordResetController::requestCode(const QString& email) {
    // Not tied to a step or to busy, so it can start over from anywhere; the raised serial then
    // silences a request still pending.
    runRequestCode(email, false);
}

void PasswordResetController::resendCode() {
    const auto* code = std::get_if<CodeStep>(&m_state);
    if (!code || code->busy)
        return;
    // The coroutine takes the address by value, which matters here: its first publish replaces the
    // state that code points into.
    runRequestCode(code->ticket.email, true);
}

void PasswordResetController::verifyCode(const QString& code) {
    const auto* step = std::get_if<CodeStep>(&m_state);
    if (!step || step->busy)
        return;
    runVerify(code);
}

void PasswordResetController::setPassword(const QString& newPassword, const QString& confirmation) {
    const auto* step = std::get_if<NewPasswordStep>(&m_state);
    if (!step || step->busy)
        return;
    runSetPassword(newPassword, confirmation);
}

QCoro::Task<void> PasswordResetController::runRequestCode(QString email, bool resend) {
    // The controller may be destroyed while the request is pending. The QPointer then turns null,
    // and the copied shared_ptr keeps the facade alive until the coroutine ends.
    QPointer<PasswordResetController> self(this);
    const std::shared_ptr<PasswordRecoveryFacade> facade = m_facade;
    // Remembers which request this is. If request 3 is pending when request 4 starts, the reply to
    // 3 finds the serial at 4 and is dropped, whether it succeeded or failed.
    const quint64 serial = ++m_requestSerial;
    State failed = EmailStep{};
    if (resend) {
        CodeStep step = std::get<CodeStep>(m_state);
        step.busy = true;
        step.error.reset();
        publish(step);
        // publish received its own copy, so this one can be made idle again and kept as the state
        // to return to on failure. It has the old ticket and generation, so a failed resend does
        // not disturb the countdowns.
        step.busy = false;
        failed = step;
    } else {
        publish(EmailStep{std::nullopt, true});
        failed = EmailStep{};
    }
    try {
        const ResetCodeTicket ticket = co_await facade->requestCode(email);
        // self must be tested first, since reading the serial goes through it. The same check
        // guards both outcomes after every await.
        if (!self || serial != self->m_requestSerial)
            co_return;
        // Raised only once a code has been issued; this is what makes publish treat the ticket as
        // new.
        ++self->m_generation;
        self->publish(CodeStep{ticket, self->m_generation, std::nullopt, false});
    } catch (const ApiError& error) {
        if (!self || serial != self->m_requestSerial)
            co_return;
        std::visit(
            [&](auto& s) {
                // std::visit needs a body that compiles for every alternative, and Done has no
                // error member.
                if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, Done>)
                    s.error = error.message();
            },
            failed);
        self->publish(failed);
    }
}

QCoro::Task<void> PasswordResetController::runVerify(QString code) {
    QPointer<PasswordResetController> self(this);
    const std::shared_ptr<PasswordRecoveryFacade> facade = m_facade;
    const quint64 serial = ++m_requestSerial;
    CodeStep step = std::get<CodeStep>(m_state);
    step.busy = true;
    step.error.reset();
    publish(step);
    step.busy = false;
    try {
        // Uses the address of the ticket held in the local copy, which stays valid across the
        // await whatever happens to m_state.
        const ResetGrant grant = co_await facade->verifyCode(code, step.ticket.email);
        if (!self || serial != self->m_requestSerial)
            co_return;
        self->publish(NewPasswordStep{grant, std::nullopt, false});
    } catch (const ApiError& error) {
        if (!self || serial != self->m_requestSerial)
            co_return;
        // Returns to the same code step with its generation unchanged, so the expiry keeps
        // counting and the typed code stays in the field.
        step.error = error.message();
        self->publish(step);
    }
}

QCoro::Task<void> PasswordResetController::runSetPassword(QString newPassword, QString confirmation) {
    QPointer<PasswordResetController> self(this);
    const std::shared_ptr<PasswordRecoveryFacade> facade = m_facade;
    const quint64 serial = ++m_requestSerial;
    NewPasswordStep step = std::get<NewPasswordStep>(m_state);
    step.busy = true;
    step.error.reset();
    publish(step);
    step.busy = false;
    try {
        co_await facade->setNewPassword(step.grant, newPassword, confirmation);
        if (!self || serial != self->m_requestSerial)
            co_return;
        self->publish(Done{step.grant.email});
    } catch (const ApiError& error) {
        if (!self || serial != self->m_requestSerial)
            co_return;
        // The grant is kept with the error, so another attempt can be made from this step without
        // asking for a new code.
        step.error = error.message();
        self->publish(step);
    }
}

// The step views.

bool PasswordResetController::submitEmail() {
    m_emailError.clear();
    try {
        // The check reports bad text by throwing. Its own message is replaced by the fixed field
        // text, and a non-empty m_emailError then marks the failure.
        PasswordRecoveryFacade::checkEmail(m_emailText);
    } catch (const ApiError&) {
        m_emailError = kInvalidEmail;
    }
    Q_EMIT fieldsChanged();
    if (!m_emailError.isEmpty())
        return false;
    requestCode(m_emailText);
    return true;
}

bool PasswordResetController::submitCode() {
    // Refuses without a field message while a request runs or once the code has expired.
    if (!codeEnabled())
        return false;
    m_codeError.clear();
    try {
        PasswordRecoveryFacade::checkCode(m_codeText);
    } catch (const ApiError&) {
        m_codeError = kInvalidCode;
    }
    Q_EMIT fieldsChanged();
    if (!m_codeError.isEmpty())
        return false;
    verifyCode(m_codeText);
    return true;
}

bool PasswordResetController::submitPassword() {
    const qsizetype length = m_newPassword.size();
    // Both ends are allowed: 6 and 50 pass, 5 and 51 fail. QString counts UTF-16 units, so a
    // character outside the basic plane counts as two. Length is tested first, so a short password
    // that also differs from its confirmation gets the length message.
    if (length < 6 || length > 50)
        m_passwordError = kPasswordLength;
    else if (m_newPassword != m_confirmation)
        m_passwordError = kPasswordMismatch;
    else
        m_passwordError.clear();
    Q_EMIT fieldsChanged();
    if (!m_passwordError.isEmpty())
        return false;
    setPassword(m_newPassword, m_confirmation);
    return true;
}

void PasswordResetController::setEmailText(const QString& text) {
    m_emailText = text;
    Q_EMIT fieldsChanged();
}

QString PasswordResetController::filterCode(const QString& text) {
    QString code;
    for (const QChar c : text) {
        if (code.size() == 6)
            break;
        const char16_t u = c.unicode();
        // Explicit ASCII ranges keep out accented letters and other scripts' digits, which QChar's
        // own letter and digit tests would accept. For example, "ab-12 cd9" gives "AB12CD": the
        // dash and space are skipped, and the 9 comes after the sixth character.
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            code.append(c.toUpper());
    }
    return code;
}

void PasswordResetController::setCodeText(const QString& text) {
    // Always notifies: the field must drop what the filter refused even when the code stays the same.
    m_codeText = filterCode(text);
    Q_EMIT fieldsChanged();
}

void PasswordResetController::setNewPassword(const QString& text) {
    m_newPassword = text;
    Q_EMIT fieldsChanged();
}

void PasswordResetController::setConfirmation(const QString& text) {
    m_confirmation = text;
    Q_EMIT fieldsChanged();
}

void PasswordResetController::toggleNewPasswordHidden() {
    m_newPasswordHidden = !m_newPasswordHidden;
    Q_EMIT fieldsChanged();
}

void PasswordResetController::toggleConfirmationHidden() {
    m_confirmationHidden = !m_confirmationHidden;
    Q_EMIT fieldsChanged();
}

// Countdowns.

void PasswordResetController::startCountdowns(const ResetCodeTicket& ticket) {
    // Text typed for the previous code is useless for the new one, so it goes together with its
    // message.
    m_codeText.clear();
    m_codeError.clear();
    m_timer.stop();
    // Negative values become 0, which reads as resend allowed or code expired. The tick and the
    // texts rely on the counters never falling below that.
    m_resendLeft = std::max<qint64>(0, ticket.resendAfter);
    m_expiryLeft = std::max<qint64>(0, ticket.expiresIn);
    m_timer.start();
    Q_EMIT fieldsChanged();
}

void PasswordResetController::tick() {
    // Runs until both counters are spent. With 2 seconds to resend and 5 to expiry, resend opens
    // on the second tick, the code expires on the fifth, and the sixth stops the timer.
    if (m_resendLeft <= 0 && m_expiryLeft <= 0) {
        m_timer.stop();
        return;
    }
    if (m_resendLeft > 0)
        --m_resendLeft;
    if (m_expiryLeft > 0)
        --m_expiryLeft;
    Q_EMIT countdownChanged();
}

QString PasswordResetController::formatCountdown(qint64 seconds) {
    // Pads both parts to two digits: 65 gives "01:05". Minutes are not folded into hours, so 3600
    // gives "60:00".
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString PasswordResetController::expiryText() const {
    if (m_expiryLeft < 1)
        return QStringLiteral("Mã đã hết hạn. Hãy gửi lại mã mới.");
    return QStringLiteral("Mã hết hạn sau ") + formatCountdown(m_expiryLeft);
}

QString PasswordResetController::resendText() const {
    // Tests the same limit as resendEnabled, so the plain label appears when the counter reaches
    // zero.
    if (m_resendLeft < 1)
        return QStringLiteral("Gửi lại mã");
    return QStringLiteral("Gửi lại sau %1s").arg(m_resendLeft);
}

} // namespace hlv
