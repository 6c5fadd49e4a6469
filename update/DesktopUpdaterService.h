#pragma once

#include "core/AppConfig.h"
#include "update/HostCheck.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace hlv {

class ApplicationControl;
class DesktopUpdateEngineAdapter;

// Keeps the desktop application current through the update framework. Every update the framework reports is
// mandatory: `updatePending` rises and the update gate covers the application until it is installed or the
// student leaves. Everything else fails open: a missing feed, a failing framework call or check is logged
// and the application stays usable.
class DesktopUpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updatePending READ updatePending NOTIFY updatePendingChanged)
public:
    struct Options {
        HostPlatform platform = currentHostPlatform();
        std::chrono::milliseconds exitDelay{200};
    };

    DesktopUpdaterService(DesktopUpdateConfig config, std::shared_ptr<DesktopUpdateEngineAdapter> adapter,
                          std::shared_ptr<ApplicationControl> control, Options options);
    DesktopUpdaterService(DesktopUpdateConfig config, std::shared_ptr<DesktopUpdateEngineAdapter> adapter,
                          std::shared_ptr<ApplicationControl> control)
        : DesktopUpdaterService(std::move(config), std::move(adapter), std::move(control), Options{}) {}
    ~DesktopUpdaterService() override;

    // Runs once per process; later calls share the first run. Never fails.
    QCoro::Task<void> initialize();
    // One check at a time: a request while one runs shares it (its own reason and mode are not used).
    // Failures reach the caller.
    QCoro::Task<void> check(bool inBackground, QString reason);
    // The gate's "leave" and a declined update window end the application through this.
    void exitApplication();

    bool updatePending() const { return m_updatePending; }
    // The feed URL this platform would use, or none (disabled, wrong interval, no feed, host refused).
    std::optional<QString> selectFeed() const;

    // One framework event ("type" and optional "data"); the adapter calls it.
    void handleEvent(const QVariantMap& event);

Q_SIGNALS:
    void updatePendingChanged(bool pending);

private:
    struct Shared;
    QCoro::Task<void> runInitialize();
    QCoro::Task<void> runCheck(bool inBackground, QString reason, quint64 id);
    void setUpdatePending(bool pending);

    DesktopUpdateConfig m_config;
    std::shared_ptr<DesktopUpdateEngineAdapter> m_adapter;
    std::shared_ptr<ApplicationControl> m_control;
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    bool m_updatePending = false;
};

} // namespace hlv
