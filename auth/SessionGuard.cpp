#include "auth/SessionGuard.h"

#include "net/Errors.h"

namespace hlv {

SessionGuard::SessionGuard(std::shared_ptr<SessionCheck> check, std::shared_ptr<AppLifecycle> lifecycle,
                           std::chrono::milliseconds period)
    : m_check(std::move(check)), m_lifecycle(std::move(lifecycle)), m_period(period) {}

void SessionGuard::start(const QString& userId, KickedCallback onKicked) {
    stop();
    m_userId = userId;
    m_onKicked = std::move(onKicked);
    m_running = true;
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
    m_running = false;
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
    if (m_running && state == AppLifecycleState::resumed)
        check();
}

QCoro::Task<void> SessionGuard::check() {
    if (!m_running || m_checking || m_userId.isEmpty())
        co_return;
    QPointer<SessionGuard> self(this);
    m_checking = true;
    std::optional<QString> kicked;
    try {
        co_await m_check->checkSession();
    } catch (const SessionKickedError& error) {
        kicked = error.message();
    } catch (const std::exception&) {
        // Anything else keeps the session; the next tick tries again.
    }
    if (!self)
        co_return;
    m_checking = false;
    if (kicked) {
        KickedCallback callback = m_onKicked;
        stop();
        if (callback)
            callback(*kicked);
    }
}

} // namespace hlv
