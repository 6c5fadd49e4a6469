/*
 * Lets the shell's mandatory-update gate drive either updater through one interface. Each adapter
 * shares ownership of its service and keeps no state of its own: the pending flag is read from the
 * service on each call, and the service's change signal is passed on as the adapter's.
 */
#pragma once

#include "core/Log.h"
#include "shell/MandatoryUpdateGate.h"
#include "update/DesktopUpdaterService.h"
#include "update/MobileUpdaterService.h"

#include <memory>

namespace hlv {

// The desktop updater as the mandatory-update gate sees it: "install" runs a foreground check, whose update
// window offers the install.
class DesktopUpdateSource : public MandatoryUpdateSource {
public:
    explicit DesktopUpdateSource(std::shared_ptr<DesktopUpdaterService> service)
        : m_service(std::move(service)) {
        // Signal to signal, with the adapter as receiver: the link ends with the adapter even
        // though the service may live on.
        connect(m_service.get(), &DesktopUpdaterService::updatePendingChanged, this,
                &MandatoryUpdateSource::updatePendingChanged);
    }
    bool updatePending() const override { return m_service->updatePending(); }
    void requestInstall() override { install(m_service); }
    void exitApplication() override { m_service->exitApplication(); }

private:
    // Static, with the service held by value, so a check still waiting keeps the service alive
    // after the adapter is gone. requestInstall drops the task, so exceptions must end here; no
    // caller would see them.
    static QCoro::Task<void> install(std::shared_ptr<DesktopUpdaterService> service) {
        try {
            co_await service->initialize();
            // The false marks a foreground check; the home screen's background one passes true.
            const QString reason = QStringLiteral("mandatory-install");
            co_await service->check(false, reason);
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("DesktopUpdaterService: mandatory install failed (fail-open): "),
                         error);
        }
    }
    std::shared_ptr<DesktopUpdaterService> m_service;
};

// The phone and tablet updater: "install" opens the store page.
class MobileUpdateSource : public MandatoryUpdateSource {
public:
    explicit MobileUpdateSource(std::shared_ptr<MobileUpdaterService> service)
        : m_service(std::move(service)) {
        connect(m_service.get(), &MobileUpdaterService::updatePendingChanged, this,
                &MandatoryUpdateSource::updatePendingChanged);
    }
    bool updatePending() const override { return m_service->updatePending(); }
    QString message() const override { return m_service->message(); }
    void requestInstall() override { m_service->openDownload(); }
    void exitApplication() override { m_service->exitApplication(); }

private:
    std::shared_ptr<MobileUpdaterService> m_service;
};

} // namespace hlv
