#pragma once

#include "app/Registration.h"
#include "auth/AuthRepository.h"
#include "core/AppConfig.h"
#include "player/PlaybackServices.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>

namespace hlv::playbacktest {

inline const QString kUser = QStringLiteral("1001");
inline const QString kUserName = QStringLiteral("hocvien@hlv.vn");
inline const QString kPassword = QStringLiteral("hocvien123");

// The application's real wiring against a fresh simulator, with fake platform components; `webSuffix` is
// appended to the simulator's site address in the configuration.
struct PlaybackHarness {
    explicit PlaybackHarness(const QString& webSuffix = {}) {
        QVariantMap environment = sim.environment();
        QVariantMap endpoint = environment.value(QStringLiteral("hlv")).toMap();
        endpoint.insert(QStringLiteral("webBaseUrl"),
                        endpoint.value(QStringLiteral("webBaseUrl")).toString() + webSuffix);
        environment.insert(QStringLiteral("hlv"), endpoint);
        AppConfig::load(environment);
        registry = runTask(registerServices(platform.components()));
    }
    ~PlaybackHarness() { AppConfig::resetForTesting(); }

    void signIn() { runTask(registry->get<AuthRepository>()->signIn(kUserName, kPassword, false)); }
    std::shared_ptr<PlaybackServices> services() { return registry->get<PlaybackServices>(); }

    // The paths the simulator logged after `since`.
    QStringList paths(qint64 since) {
        QStringList list;
        for (const QJsonValue& entry : sim.requests(since))
            list.append(entry.toObject()[QStringLiteral("path")].toString());
        return list;
    }
    QJsonObject lastRequestTo(qint64 since, const QString& pathStart) {
        QJsonObject found;
        for (const QJsonValue& entry : sim.requests(since))
            if (entry.toObject()[QStringLiteral("path")].toString().startsWith(pathStart))
                found = entry.toObject();
        return found;
    }
    // Answers the next requests to a path with a status and body.
    void answer(const QString& pathRegex, int status, const QString& body, int times = 1) {
        sim.addFault({{"method", "GET"},
                      {"path", pathRegex},
                      {"action", "status"},
                      {"status", status},
                      {"body", body},
                      {"contentType", "text/html; charset=utf-8"},
                      {"times", times}});
    }

    testsupport::CourseSim sim;
    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry;
};

// The failure a task ends with, as its type's check and its text; fails the test when it succeeds.
template <typename E, typename T> QString failureOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (const E& error) {
        return failureText(error);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
        return {};
    }
    ADD_FAILURE() << "did not fail";
    return {};
}

} // namespace hlv::playbacktest
