#pragma once

#include "auth/AccountService.h"
#include "auth/SessionGuard.h"
#include "auth/UserSession.h"

#include <QObject>

#include <memory>
#include <optional>

namespace hlv {

// The sign-in state the whole interface follows. Takes events (the invokable methods) and publishes one
// immutable state at a time. Handlers are not serialised: every event opens a new generation, and an
// outcome that arrives after a later event is dropped instead of published.
class AuthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY stateChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY stateChanged)
    Q_PROPERTY(hlv::UserSession session READ sessionValue NOTIFY stateChanged)

public:
    enum class Status { Initial, Busy, SignedIn, SessionEnded, SignedOut };
    Q_ENUM(Status)

    struct State {
        Status status = Status::Initial;
        std::optional<QString> message;     // SessionEnded, SignedOut
        std::optional<UserSession> session; // SignedIn
        bool operator==(const State&) const = default;
    };

    AuthController(std::shared_ptr<AccountService> account, std::shared_ptr<SessionGuard> guard);

    const State& state() const { return m_state; }
    Status status() const { return m_state.status; }
    QString messageText() const { return m_state.message.value_or(QString()); }
    bool hasMessage() const { return m_state.message.has_value(); }
    UserSession sessionValue() const { return m_state.session.value_or(UserSession{}); }

    // Events.
    Q_INVOKABLE void restore();
    Q_INVOKABLE void signIn(const QString& userName, const QString& password, bool remember);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void sessionKicked(const QString& message);
    Q_INVOKABLE void acknowledgeSessionEnd();

    std::shared_ptr<AccountService> account() const { return m_account; }

Q_SIGNALS:
    void stateChanged();
    // The same moment, with both states, for listeners that react to transitions.
    void transitioned(const hlv::AuthController::State& previous, const hlv::AuthController::State& current);

private:
    // Opens the generation of a new event. `signOutForgets` is set for the sign-outs (whether the remembered
    // pair goes with it) and empty for every other event.
    quint64 beginEvent(std::optional<bool> signOutForgets);
    void publish(State next);
    void startGuard(const UserSession& session);
    // The end of a restore or sign-in: signed in with the guard running, or signed out with the failure.
    void finishAttempt(const std::optional<UserSession>& session, const std::optional<QString>& failure);
    QCoro::Task<void> runRestore();
    QCoro::Task<void> runSignIn(QString userName, QString password, bool remember);
    // The end of a restore or sign-in that a later event overtook: nothing is published, and a session it
    // established after the user signed out is signed out again.
    QCoro::Task<void> dropLateAttempt(std::optional<UserSession> session);
    QCoro::Task<void> runSignOut();
    QCoro::Task<void> runAcknowledge();

    std::shared_ptr<AccountService> m_account;
    std::shared_ptr<SessionGuard> m_guard;
    State m_state;
    quint64 m_generation = 0;
    std::optional<bool> m_latestSignOut;
};

} // namespace hlv
