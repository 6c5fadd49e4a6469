#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include "core/AppConfig.h"

#include <gtest/gtest.h>

#include <memory>

namespace hlv::testsupport {

// One course-service simulator process on a free loopback port, with its own state folder, for the life of
// the object. Media is generated once per machine into the cache named by HLV_SIM_MEDIA (the test command
// sets it), on the first stream or avatar request or by the sim_media test step, and reused. Control calls
// block on a local event loop (tests only).
class CourseSim {
public:
    CourseSim();
    ~CourseSim();
    CourseSim(const CourseSim&) = delete;
    CourseSim& operator=(const CourseSim&) = delete;

    // Stops the simulator at once: its port refuses connections from then on (the service is gone).
    void stop();

    QString baseUrl() const { return m_baseUrl; } // http://127.0.0.1:PORT
    QString apiBaseUrl() const { return m_baseUrl + QStringLiteral("/halvenor/api"); } // the API root
    // The environment map the simulator wrote for the app (same shape as the built-in one).
    QVariantMap environment() const { return m_environment; }

    // A control call under /__sim/ (path without that prefix); fails the test on a transport error.
    QJsonValue control(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                       int* status = nullptr);
    // The same with a body of any kind (a JSON array, a package's bytes).
    QJsonValue control(const QByteArray& method, const QString& path, const QByteArray& payload,
                       const QByteArray& contentType, int* status = nullptr);

    void reset() { control("POST", QStringLiteral("reset")); }
    void takeover(const QString& userName) {
        control("POST", QStringLiteral("takeover"), {{"user", userName}});
    }
    // Every request the simulator received after sequence number `since` (method, path, headers, form).
    QJsonArray requests(qint64 since = 0);
    // The sequence number of the latest logged request; pass it to requests() to see only what follows.
    qint64 lastRequest();
    void clearRequests() { control("DELETE", QStringLiteral("requests")); }
    // Adds a fault rule: {"method","path" (regex),"action" (delay|status|close|redirect-login|trickle|
    // oversize),"status","body","contentType","delayMs","times","bytes","pieceMs","chunked"}.
    void addFault(const QJsonObject& rule) { control("POST", QStringLiteral("faults"), rule); }
    void clearFaults() { control("DELETE", QStringLiteral("faults")); }
    // Serves the video's streams with an odd or broken playlist ("empty", "not-a-playlist",
    // "missing-segments", "missing-variant", "missing-key", "empty-segment", "huge", "live") until a reset.
    void setPlaylist(const QString& videoId, const QString& kind) {
        control("PUT", QStringLiteral("playlists/") + videoId, {{"kind", kind}});
    }
    // A user's server-side record: sessions, device key, per-course allowances.
    QJsonObject user(const QString& userName) {
        return control("GET", QStringLiteral("users/") + userName).toObject();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_baseUrl;
    QVariantMap m_environment;
};

// A fixture whose tests share one simulator; fault rules are cleared before each test.
class SharedSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_sim = std::make_unique<CourseSim>(); }
    static void TearDownTestSuite() { s_sim.reset(); }
    void SetUp() override { s_sim->clearFaults(); }

    static CourseSim& sim() { return *s_sim; }
    // Endpoints on the simulator: its API root and its site.
    static EndpointConfig endpoint(int timeoutSeconds = 30) {
        return {s_sim->apiBaseUrl(), s_sim->baseUrl(), timeoutSeconds};
    }

private:
    static inline std::unique_ptr<CourseSim> s_sim;
};

} // namespace hlv::testsupport
