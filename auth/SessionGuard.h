#pragma once

#include "auth/SessionCheck.h"
#include "core/platform/PlatformComponents.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace hlv {

// Watches the signed-in session: checks it at start, every period (12 s) and whenever the application
// returns from the background (a window that only regained the focus does not count), one check at a time.
// A takeover stops the guard and is reported once. Every start and stop opens a new generation: a check
// started in an earlier one neither blocks the checks of the current one nor reports into it.
class SessionGuard : public QObject {
    Q_OBJECT
public:
    using KickedCallback = std::function<void(const QString& message)>;

    SessionGuard(std::shared_ptr<SessionCheck> check, std::shared_ptr<AppLifecycle> lifecycle,
                 std::chrono::milliseconds period = std::chrono::seconds(12));

    void start(const QString& userId, KickedCallback onKicked);
    void stop();
    void lifecycleChanged(AppLifecycleState state);

    bool isRunning() const { return m_running; }
    bool isChecking() const { return m_checking; }
    bool isObserving() const { return m_lifecycleConnection; }
    bool hasTimer() const { return m_timer != nullptr; }

private:
    QCoro::Task<void> check();

    std::shared_ptr<SessionCheck> m_check;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::chrono::milliseconds m_period;
    bool m_running = false;
    bool m_checking = false; // a check of the current generation is in flight
    bool m_inBackground = false;
    quint64 m_generation = 0;
    QString m_userId;
    KickedCallback m_onKicked;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace hlv
