/*
 * Turns restore, sign-in, sign-out and takeover events into published states, with the slow work
 * done in coroutines. Each event takes a new number from beginEvent, and a coroutine publishes
 * after its wait only if that number is still the latest. The coroutines hold a QPointer to the
 * controller and their own reference to the account service, since the controller may be destroyed
 * while they wait. Every event stops the session guard, and only a successful attempt starts it
 * again.
 */
#include "auth/AuthController.h"

#include "core/Log.h"
#include "core/StartupTimeline.h"
#include "net/Errors.h"

#include <QPointer>

namespace hlv {

namespace {
AuthController::State busy() {
    return {AuthController::Status::Busy, std::nullopt, std::nullopt};
}
AuthController::State signedOut(std::optional<QString> message = std::nullopt) {
    return {AuthController::Status::SignedOut, std::move(message), std::nullopt};
}
} // namespace

AuthController::AuthController(std::shared_ptr<AccountService> account, std::shared_ptr<SessionGuard> guard)
    : m_account(std::move(account)), m_guard(std::move(guard)) {}

// Example: a sign-in opens generation 1, then a sign-out opens 2 and stores true. When the sign-in
// returns it still holds 1, so its session is not published but signed out again, with the
// remembered pair forgotten.
quint64 AuthController::beginEvent(std::optional<bool> signOutForgets) {
    m_latestSignOut = signOutForgets;
    return ++m_generation;
}

// The new state is in place before either signal, so a slot that reads the controller sees the
// same state it is told about.
void AuthController::publish(State next) {
    const State previous = m_state;
    m_state = std::move(next);
    Q_EMIT transitioned(previous, m_state);
    Q_EMIT stateChanged();
}

void AuthController::startGuard(const UserSession& session) {
    // The guard is shared and may outlive this controller; the QPointer turns a late report into a
    // no-op.
    QPointer<AuthController> self(this);
    m_guard->start(session.idUser, [self](const QString& message) {
        if (self)
            self->sessionKicked(message);
    });
}

void AuthController::finishAttempt(const std::optional<UserSession>& session,
                                   const std::optional<QString>& failure) {
    if (session) {
        // Published before the guard starts: a first check that finds the session gone at once reports the
        // takeover after this, so the takeover stays the last state.
        publish({Status::SignedIn, std::nullopt, session});
        startGuard(*session);
        return;
    }
    m_guard->stop();
    publish(signedOut(failure));
}

QCoro::Task<void> AuthController::dropLateAttempt(std::optional<UserSession> session) {
    // A failed attempt left no session to undo. When the latest event was no sign-out, a local
    // sign-out here could wipe the session that a newer sign-in is setting up.
    if (!session || !m_latestSignOut)
        co_return;
    // Both values are copied before the wait, because the controller may be gone after it.
    const std::shared_ptr<AccountService> account = m_account;
    const bool forget = *m_latestSignOut;
    try {
        co_await account->signOut(forget);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AuthController: sign-out after a late sign-in: "), error);
    }
}

void AuthController::restore() {
    // Nobody awaits the task. A QCoro task runs at once up to its first suspension and goes on
    // after its handle is dropped, so the coroutine has to deal with its own failures.
    runRestore();
}

void AuthController::signIn(const QString& userName, const QString& password, bool remember) {
    log::registerSecret(password);
    runSignIn(userName, password, remember);
}

void AuthController::signOut() {
    runSignOut();
}

void AuthController::sessionKicked(const QString& message) {
    // The new generation also keeps an attempt still under way from publishing over the takeover.
    beginEvent(std::nullopt);
    m_guard->stop();
    publish({Status::SessionEnded, message, std::nullopt});
}

void AuthController::acknowledgeSessionEnd() {
    runAcknowledge();
}

QCoro::Task<void> AuthController::runRestore() {
    QPointer<AuthController> self(this);
    const std::shared_ptr<AccountService> account = m_account;
    const quint64 generation = beginEvent(std::nullopt);
    // The session being replaced is watched no longer: a verdict about it must not end the new one.
    m_guard->stop();
    publish(busy());
    std::optional<UserSession> session;
    std::optional<QString> failure;
    timeline::mark(QStringLiteral("auth: session restore begins"));
    try {
        session = co_await account->restore();
    } catch (const ApiError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    timeline::mark(session ? QStringLiteral("auth: session restore done (signed in)")
                           : QStringLiteral("auth: session restore done (signed out)"));
    // No member may be touched before this check: the controller can have been destroyed during
    // the wait.
    if (!self)
        co_return;
    if (self->m_generation != generation)
        co_await self->dropLateAttempt(session);
    else
        self->finishAttempt(session, failure);
}

QCoro::Task<void> AuthController::runSignIn(QString userName, QString password, bool remember) {
    QPointer<AuthController> self(this);
    const std::shared_ptr<AccountService> account = m_account;
    const quint64 generation = beginEvent(std::nullopt);
    // The session being replaced is watched no longer: a verdict about it must not end the new one.
    m_guard->stop();
    publish(busy());
    std::optional<UserSession> session;
    std::optional<QString> failure;
    try {
        session = co_await account->signIn(userName, password, remember);
    } catch (const ApiError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QStringLiteral("Đăng nhập thất bại: ") + failureText(error);
    }
    if (!self)
        co_return;
    if (self->m_generation != generation)
        co_await self->dropLateAttempt(session);
    else
        self->finishAttempt(session, failure);
}

QCoro::Task<void> AuthController::runSignOut() {
    QPointer<AuthController> self(this);
    const std::shared_ptr<AccountService> account = m_account;
    // The true makes a sign-in that finishes late forget the remembered pair too, just as this
    // sign-out does.
    const quint64 generation = beginEvent(true);
    publish(busy());
    m_guard->stop();
    try {
        co_await account->signOut(true);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AuthController: sign-out: "), error);
    }
    // Reached after a failed sign-out as well: the failure is only logged and the user still ends
    // signed out.
    if (self && self->m_generation == generation)
        self->publish(signedOut(QStringLiteral("Đã đăng xuất")));
}

QCoro::Task<void> AuthController::runAcknowledge() {
    QPointer<AuthController> self(this);
    const std::shared_ptr<AccountService> account = m_account;
    // Unlike a sign-out, this keeps the remembered pair and publishes no Busy, so SessionEnded
    // stays visible until the local sign-out is over.
    const quint64 generation = beginEvent(false);
    m_guard->stop();
    try {
        co_await account->signOut(false);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AuthController: local sign-out: "), error);
    }
    if (self && self->m_generation == generation)
        self->publish(signedOut());
}

} // namespace hlv
