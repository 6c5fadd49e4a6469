/*
 * Drives the desktop update framework and turns its events into one flag, the pending update.
 * Calls go down: initialize hands the feed and the interval to the framework, then starts a silent
 * check, and check lets one run at a time. Answers come back by another path: the framework's
 * event signal reaches the adapter, which passes it to its services, and handleEvent raises or
 * lowers the flag or ends the application. The coroutines keep their bookkeeping in Shared, held
 * by shared_ptr, so that it outlives a service destroyed while one of them is suspended.
 */
#include "update/DesktopUpdaterService.h"

#include "core/Log.h"
#include "core/OneShot.h"
#include "core/platform/PlatformComponents.h"
#include "update/Appcast.h"
#include "update/UpdateFramework.h"

#include <QPointer>
#include <QTimer>

namespace hlv {

using Operation = detail::OneShot<detail::Nothing>;

// An empty runningCheck with runningCheckId 0 means that no check runs; the first id handed out is
// 1, which keeps 0 free for this.
struct DesktopUpdaterService::Shared {
    std::shared_ptr<Operation> initialization;
    std::shared_ptr<Operation> runningCheck;
    quint64 runningCheckId = 0;
    bool runningCheckInBackground = true;
    quint64 lastCheckId = 0;
};

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs `work` to its end and settles `operation` with its outcome. The arguments live in this frame.
QCoro::Task<void> settle(QCoro::Task<void> work, std::shared_ptr<Operation> operation) {
    // A QCoro task starts when called and runs on when the returned object is dropped, so callers
    // ignore the result. An exception would be lost there; storing it in the operation brings it
    // to those who await it.
    try {
        co_await std::move(work);
        operation->resolve({});
    } catch (...) {
        operation->fail(std::current_exception());
    }
}

} // namespace

DesktopUpdateEngineAdapter::DesktopUpdateEngineAdapter(std::shared_ptr<UpdateFramework> framework,
                                                       QObject* parent)
    : QObject(parent), m_framework(std::move(framework)) {}

void DesktopUpdateEngineAdapter::addService(DesktopUpdaterService* service) {
    // The QPointer entries turn null when their service is destroyed, so the list owns nothing.
    // Adding a service twice has no effect, which lets runInitialize and runCheck both do it.
    for (const QPointer<DesktopUpdaterService>& known : std::as_const(m_services))
        if (known == service)
            return;
    m_services.append(service);
}

void DesktopUpdateEngineAdapter::registerWithFramework() {
    if (m_registered)
        return;
    // A second connection would deliver each event twice, so the flag limits connect to the first
    // call.
    m_registered = true;
    if (m_framework)
        connect(m_framework.get(), &UpdateFramework::event, this, &DesktopUpdateEngineAdapter::dispatch);
}

void DesktopUpdateEngineAdapter::dispatch(const QVariantMap& event) {
    // Iterates over a copy, since a handler may lead to addService and change m_services.
    const QList<QPointer<DesktopUpdaterService>> services = m_services;
    for (const QPointer<DesktopUpdaterService>& service : services)
        if (service)
            service->handleEvent(event);
}

DesktopUpdaterService::DesktopUpdaterService(DesktopUpdateConfig config,
                                             std::shared_ptr<DesktopUpdateEngineAdapter> adapter,
                                             std::shared_ptr<ApplicationControl> control, Options options)
    : m_config(std::move(config)),
      m_adapter(std::move(adapter)),
      m_control(std::move(control)),
      m_options(options),
      m_shared(std::make_shared<Shared>()) {}

DesktopUpdaterService::~DesktopUpdaterService() = default;

std::optional<QString> DesktopUpdaterService::selectFeed() const {
    if (!m_config.enabled)
        return std::nullopt;
    const qint64 interval = m_config.scheduledCheckSeconds;
    // Zero passes, negatives and 1 to 3599 do not: 1800 gives no feed, 3600 goes on.
    if (interval < 0 || (interval > 0 && interval < 3600))
        return std::nullopt;
    QString url;
    switch (m_options.platform) {
    case HostPlatform::macos:
        url = m_config.macosFeedUrl;
        break;
    case HostPlatform::windows:
        url = m_config.windowsFeedUrl;
        break;
    case HostPlatform::linuxDesktop:
        // Our own framework installs only what verifies against the build's key: without a usable key there
        // is nothing it could install, so there is no feed (and never a gate that cannot be passed).
        if (!isUsableEd25519PublicKey(m_config.edPublicKey))
            return std::nullopt;
        url = m_config.linuxFeedUrl;
        break;
    default:
        return std::nullopt;
    }
    if (!passesHostCheck(url, m_config.allowedHosts))
        return std::nullopt;
    return url;
}

QCoro::Task<void> DesktopUpdaterService::initialize() {
    const std::shared_ptr<Shared> shared = m_shared;
    // The operation is stored before runInitialize starts, because that may run to its end within
    // this call. It is not cleared afterwards, so a later call finds it settled and starts no
    // second run.
    if (!shared->initialization) {
        shared->initialization = std::make_shared<Operation>();
        settle(runInitialize(), shared->initialization);
    }
    const std::shared_ptr<Operation> initialization = shared->initialization;
    co_await *initialization;
}

QCoro::Task<void> DesktopUpdaterService::runInitialize() {
    QPointer<DesktopUpdaterService> self(this);
    if (!isDesktopPlatform(m_options.platform))
        co_return;
    const std::optional<QString> feed = selectFeed();
    if (!feed) {
        log::line(QStringLiteral("DesktopUpdaterService: disabled (invalid or missing ") +
                  hostPlatformName(m_options.platform) + QStringLiteral(" feed/config)"));
        co_return;
    }
    // Copied out of the members first: after the first co_await the service may be gone, and the
    // second framework call still needs its adapter and interval.
    const std::shared_ptr<DesktopUpdateEngineAdapter> adapter = m_adapter;
    const qint64 interval = m_config.scheduledCheckSeconds;
    try {
        adapter->addService(this);
        adapter->registerWithFramework();
        co_await adapter->framework().setFeedUrl(*feed);
        co_await adapter->framework().setScheduledCheckInterval(interval);
        if (!self)
            co_return;
        const QString reason = QStringLiteral("app-open");
        // Awaited, so initialize ends only when the first check has; a failure lands in the catch
        // below and is logged.
        co_await self->check(true, reason);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("DesktopUpdaterService: initialize failed (fail-open): "), error);
    }
}

QCoro::Task<void> DesktopUpdaterService::check(bool inBackground, QString reason) {
    QPointer<DesktopUpdaterService> self(this);
    const std::shared_ptr<Shared> shared = m_shared;
    // A foreground request that finds a silent check running waits for it, then runs its own, so that the
    // update window shows (with the update, or with the news that there is none).
    while (std::shared_ptr<Operation> running = shared->runningCheck) {
        const bool joinedSilentCheck = shared->runningCheckInBackground;
        // Joining is enough for a background request, and for a foreground one that meets a
        // foreground check.
        if (inBackground || !joinedSilentCheck) {
            co_await *running;
            co_return;
        }
        try {
            co_await *running;
        } catch (const std::exception& error) {
            log::line(
                QStringLiteral("DesktopUpdaterService: the background check this request joined failed: ") +
                QString::fromUtf8(error.what()));
        }
        // The loop condition is tested again, since another waiter may have begun a check
        // meanwhile: of two foreground requests waiting for one silent check, the first to resume
        // starts its own, and the second joins that one if it still runs.
        if (!self)
            co_return;
    }
    // Taken before the check starts: a check with nothing to do ends (and clears the marker) at once.
    const auto running = std::make_shared<Operation>();
    const quint64 id = ++shared->lastCheckId;
    shared->runningCheck = running;
    shared->runningCheckId = id;
    shared->runningCheckInBackground = inBackground;
    // runCheck starts at once, even before settle is entered, so the fields naming this check have
    // to be set above.
    settle(self->runCheck(inBackground, std::move(reason), id), running);
    co_await *running;
}

QCoro::Task<void> DesktopUpdaterService::runCheck(bool inBackground, QString reason, quint64 id) {
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<DesktopUpdateEngineAdapter> adapter = m_adapter;
    // The marker is cleared however the check ends, and only when it still names this check.
    struct ClearMarker {
        std::shared_ptr<Shared> shared;
        quint64 id;
        ~ClearMarker() {
            // Runs as the frame of runCheck unwinds, before settle settles the operation, so a
            // resumed waiter no longer finds the finished check.
            if (shared->runningCheckId == id) {
                shared->runningCheck.reset();
                shared->runningCheckId = 0;
            }
        }
    } clear{shared, id};

    const std::optional<QString> feed = selectFeed();
    if (!feed)
        co_return;
    log::line(QStringLiteral("DesktopUpdaterService: check (") + reason + QStringLiteral(", inBackground: ") +
              boolText(inBackground) + QStringLiteral(")"));
    adapter->addService(this);
    adapter->registerWithFramework();
    // Nothing after this await uses the service, which may be gone by then; news of an update
    // arrives through handleEvent, not from this call.
    co_await adapter->framework().checkForUpdates(inBackground);
}

void DesktopUpdaterService::handleEvent(const QVariantMap& event) {
    const QString type = event.value(QStringLiteral("type")).toString();
    // An error is only logged and leaves the pending flag as it was, so a failure after
    // update-available does not lift the gate.
    if (type == u"error") {
        QString text = event.value(QStringLiteral("data")).toMap().value(QStringLiteral("error")).toString();
        if (text.isEmpty())
            text = QStringLiteral("updater error");
        log::line(QStringLiteral("DesktopUpdaterService: error: ") + text);
    } else if (type == u"checking-for-update") {
        log::line(QStringLiteral("DesktopUpdaterService: checking for update"));
    } else if (type == u"update-available") {
        log::line(QStringLiteral("DesktopUpdaterService: update available (mandatory)"));
        setUpdatePending(true);
    } else if (type == u"update-not-available") {
        log::line(QStringLiteral("DesktopUpdaterService: update not available"));
        setUpdatePending(false);
    } else if (type == u"update-downloaded") {
        log::line(QStringLiteral("DesktopUpdaterService: update downloaded"));
    } else if (type == u"before-quit-for-update") {
        log::line(QStringLiteral("DesktopUpdaterService: before quit for update"));
        try {
            m_control->closeWindows();
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("DesktopUpdaterService: quit for update failed: "), error);
        }
    } else if (type == u"updateCancelled" || type == u"updateSkipped" || type == u"updatePostponed" ||
               type == u"updateDismissed") {
        // The update window can be dismissed with no update pending; without this test that would
        // end the application too.
        if (!m_updatePending) {
            log::line(
                QStringLiteral("DesktopUpdaterService: update UI dismissed without pending update — ignore"));
            return;
        }
        log::line(QStringLiteral("DesktopUpdaterService: update declined by user — exit"));
        // Waits for exitDelay, 200 ms by default. The timer is bound to this service and does not
        // fire once it is destroyed.
        QTimer::singleShot(m_options.exitDelay, this, &DesktopUpdaterService::exitApplication);
    }
}

void DesktopUpdaterService::exitApplication() {
    log::line(QStringLiteral("DesktopUpdaterService: exiting — update required / declined"));
    try {
        if (!m_control->exitProcess(0))
            m_control->closeWindows();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("DesktopUpdaterService: exit failed: "), error);
    }
}

void DesktopUpdaterService::setUpdatePending(bool pending) {
    if (m_updatePending == pending)
        return;
    // Stored before the signal, so that a slot reading updatePending sees the new value.
    m_updatePending = pending;
    Q_EMIT updatePendingChanged(pending);
}

} // namespace hlv
