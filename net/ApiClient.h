#pragma once

#include "core/AppConfig.h"
#include "net/HttpTransport.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

// A form field whose value may be absent; absent fields are left out of the body.
using OptionalFieldList = QList<QPair<QString, std::optional<QString>>>;

// The one HTTP transport of the service API: base URL and time-outs from the endpoint settings, the API's
// default headers, no cookies, every answer read as plain text.
class ApiClient {
public:
    // Fails with std::invalid_argument when apiBaseUrl is neither empty nor an http(s) URL with a host.
    explicit ApiClient(const EndpointConfig& endpoint);

    // Sends one call. Form fields, when given, go in table order as a form body with its content type;
    // GET calls carry neither. Returns the body text of any answer below 500.
    QCoro::Task<QString> call(QByteArray method, QString path,
                              std::optional<OptionalFieldList> form = std::nullopt, FieldList query = {});

    HttpTransport& transport() { return m_transport; }

private:
    HttpTransport m_transport;
};

// Each call returns the raw answer text; callers read it with decodeJsonObject and decide what it means.
class UserApi {
public:
    explicit UserApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<QString> login(QString userName, QString password, QString deviceKey, QString platform,
                               std::optional<QString> appVersion = std::nullopt);
    QCoro::Task<QString> cookie(QString userId);
    QCoro::Task<QString> status(QString userId);
    QCoro::Task<QString> registerSession(QString userId, QString sessionId);
    QCoro::Task<QString> checkSession(QString userId, QString webSessionId);
    QCoro::Task<QString> changePassword(QString userId, QString oldPassword, QString newPassword);

private:
    std::shared_ptr<ApiClient> m_client;
};

class CourseApi {
public:
    explicit CourseApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<QString> userCourses(QString userId);
    QCoro::Task<QString> detail(QString first, QString second);
    QCoro::Task<QString> resources(QString first, QString second, QString third);
    QCoro::Task<QString> course(QString courseId, QString userId);
    QCoro::Task<QString> checkPause(QString courseId);
    QCoro::Task<QString> videoInvalid(QString userId, QString courseId, QString videoId);
    QCoro::Task<QString> videoLocation(QString videoId);
    QCoro::Task<QString> videoPlay(QString videoId);

private:
    std::shared_ptr<ApiClient> m_client;
};

class PasswordResetApi {
public:
    explicit PasswordResetApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<QString> requestCode(QString email, QString deviceId);
    QCoro::Task<QString> verifyCode(QString email, QString code, QString deviceId);
    QCoro::Task<QString> setPassword(QString email, QString resetToken, QString deviceId,
                                     QString newPassword);

private:
    std::shared_ptr<ApiClient> m_client;
};

class UpdateCheckApi {
public:
    explicit UpdateCheckApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    // Every answer below 500 comes back with its status; the build goes only when at least 1, the version
    // only when not empty.
    QCoro::Task<HttpResponse> check(QString platform, int build, QString version);

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace hlv
