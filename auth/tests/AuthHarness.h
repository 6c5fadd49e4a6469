#pragma once

#include "auth/AccountService.h"
#include "auth/AuthController.h"
#include "auth/AuthRepository.h"
#include "core/AppConfig.h"
#include "app/Registration.h"
#include "net/Errors.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>

namespace hlv::authtest {

// The application's real wiring against a fresh simulator, with fake platform components.
struct AuthHarness {
    AuthHarness() {
        AppConfig::load(sim.environment());
        registry = runTask(registerServices(platform.components()));
    }
    ~AuthHarness() { AppConfig::resetForTesting(); }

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
