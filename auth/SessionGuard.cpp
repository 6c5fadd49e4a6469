/*
 * Turns timer ticks and returns from the background into session checks, and a takeover into one
 * callback. A check notes the generation before it waits for the service and compares it
 * afterwards, because stop() or start() may have run in between. Calls are expected on the thread
 * that owns the guard, as the state has no lock.
 */
#include "auth/SessionGuard.h"

#include "net/Errors.h"

namespace hlv {

SessionGuard::SessionGuard(std::shared_ptr<SessionCheck> check, std::shared_ptr<AppLifecycle> lifecycle,
                           std::chrono::milliseconds period)
    : m_check(std::move(check)), m_lifecycle(std::move(lifecycle)), m_period(period) {}

void SessionGuard::start(const QString& userId, KickedCallback onKicked) {
    stop(); // opens the new generation
    m_userId = userId;
    m_onKicked = std::move(onKicked);
    m_running = true;
    // Taken from the current state, so a guard started in the background still notices the first
    // return.
    m_inBackground = m_lifecycle && isBackground(m_lifecycle->state());
    if (m_lifecycle)
        m_lifecycleConnection = connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this,
                                        [this](AppLifecycleState state) { lifecycleChanged(state); });
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(m_period);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { check(); });
    m_timer->start();
    check();
}

void SessionGuard::stop() {
    ++m_generation;
    m_running = false;
    m_checking = false;
    if (m_timer) {
        m_timer->stop();
        m_timer.release()->deleteLater(); // stop() may run inside the timer's own signal
    }
    m_userId.clear();
    if (m_lifecycleConnection)
        disconnect(m_lifecycleConnection);
    m_lifecycleConnection = {};
}

void SessionGuard::lifecycleChanged(AppLifecycleState state) {
    // Must be worked out before the next line overwrites the previous state.
    const bool returned = m_inBackground && !isBackground(state);
    m_inBackground = isBackground(state);
    if (m_running && returned)
        check();
}

QCoro::Task<void> SessionGuard::check() {
    if (!m_running || m_checking || m_userId.isEmpty())
        co_return;
    // The guard may be destroyed during the wait, so no member is touched afterwards until this
    // pointer has been tested.
    QPointer<SessionGuard> self(this);
    const std::shared_ptr<SessionCheck> sessionCheck = m_check;
    const quint64 generation = m_generation;
    m_checking = true;
    std::optional<QString> kicked;
    try {
        co_await sessionCheck->checkSession();
    } catch (const SessionKickedError& error) {
        kicked = error.message();
    } catch (const std::exception&) {
        // Anything else keeps the session; the next tick tries again.
    }
    // A verdict about an earlier start (the guard was stopped or restarted meanwhile) is dropped.
    if (!self || self->m_generation != generation)
        co_return;
    m_checking = false;
    if (kicked) {
        // Copied first because the callback may restart or destroy the guard; nothing of the guard
        // is used after the call.
        KickedCallback callback = m_onKicked;
        stop();
        if (callback)
            callback(*kicked);
    }
}

} // namespace hlv
