#pragma once

#include "app/Registration.h"
#include "auth/AccountService.h"
#include "auth/AuthController.h"
#include "auth/AuthRepository.h"
#include "core/AppConfig.h"
#include "net/Errors.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

namespace hlv::authtest {

// The application's real wiring against a fresh simulator, with fake platform components. `adjust` may
// replace components or change the environment before the services are registered.
struct AuthHarness {
    using Adjust = std::function<void(PlatformComponents&, QVariantMap& environment)>;
    explicit AuthHarness(const Adjust& adjust = {}) {
        PlatformComponents components = platform.components();
        QVariantMap environment = sim.environment();
        if (adjust)
            adjust(components, environment);
        AppConfig::load(environment);
        registry = runTask(registerServices(components));
    }
    ~AuthHarness() {
        // A request still in flight (a guard's check, a late sign-in) keeps the network clients alive until
        // its answer arrives; let it arrive, so that their connections close before the simulator stops.
        std::weak_ptr<ApiClient> api = registry->get<ApiClient>();
        std::weak_ptr<WebTransport> web = registry->get<WebTransport>();
        registry.reset();
        QElapsedTimer waited;
        waited.start();
        while ((!api.expired() || !web.expired()) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        AppConfig::resetForTesting();
    }

    std::shared_ptr<AuthRepository> repository() { return registry->get<AuthRepository>(); }
    std::shared_ptr<SessionStore> sessions() { return registry->get<SessionStore>(); }
    std::shared_ptr<CredentialsStore> credentials() { return registry->get<CredentialsStore>(); }
    std::shared_ptr<DeviceKeyHolder> deviceKeys() { return registry->get<DeviceKeyHolder>(); }

    // The requests the simulator logged after `since`, as "METHOD path".
    QStringList requestLines(qint64 since) {
        QStringList lines;
        for (const QJsonValue& entry : sim.requests(since))
            lines.append(entry.toObject()["method"].toString() + QLatin1Char(' ') +
                         entry.toObject()["path"].toString());
        return lines;
    }
    QJsonObject firstRequest(qint64 since, const QString& method, const QString& pathEnd) {
        for (const QJsonValue& entry : sim.requests(since)) {
            const QJsonObject o = entry.toObject();
            if (o["method"].toString() == method && o["path"].toString().endsWith(pathEnd))
                return o;
        }
        return {};
    }

    testsupport::CourseSim sim;
    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry;
};

// Collects the diagnostic lines written while it lives.
struct LogCapture {
    LogCapture() {
        lines().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { lines().append(m); });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
};

// The message of the ApiError a task fails with; "" when it succeeds.
template <typename T> QString apiErrorOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (const ApiError& error) {
        return error.message();
    }
    return {};
}

// Waits (on the event loop) until the controller publishes a state with the given status.
inline bool waitForStatus(AuthController& controller, AuthController::Status status, int timeoutMs = 20000) {
    if (controller.status() == status)
        return true;
    QEventLoop loop;
    QObject::connect(&controller, &AuthController::stateChanged, &loop, [&] {
        if (controller.status() == status)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return controller.status() == status;
}

} // namespace hlv::authtest
