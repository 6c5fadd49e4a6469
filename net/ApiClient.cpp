/*
 * Turns typed calls into requests of the service API and hands back the answers undecoded. The
 * facade methods choose the verb, the path and the form fields, then pass them to the shared
 * ApiClient, whose call method builds the request, awaits the transport and returns the body as
 * text. The update check goes to the transport directly, because its caller gets the whole
 * response. Apart from the shared client the facades hold no state, so nothing here enforces an
 * order of calls.
 */
#include "net/ApiClient.h"

namespace hlv {

namespace {

// The URL is checked before anything is built, so a bad apiBaseUrl ends the constructor with an
// exception and no transport exists. A negative timeoutSeconds counts as 0: 30 gives 30000 ms, -5
// gives 0 ms. The same value fills both time-out fields, and deadlineFor derives one more limit
// from it.
HttpTransportSettings apiSettings(const EndpointConfig& endpoint) {
    HttpTransport::checkBaseUrl(endpoint.apiBaseUrl, "apiBaseUrl");
    const std::chrono::milliseconds timeout = std::chrono::seconds(std::max(0, endpoint.timeoutSeconds));
    return {endpoint.apiBaseUrl,
            timeout,
            timeout,
            {{"Accept", "*/*"}, {"User-Agent", browserUserAgent()}},
            deadlineFor(timeout),
            kMaxAnswerBytes};
}

// Bytes that are not valid UTF-8 become replacement characters, so decoding does not fail.
QString text(const QByteArray& body) {
    return QString::fromUtf8(body);
}

} // namespace

ApiClient::ApiClient(const EndpointConfig& endpoint) : m_transport(apiSettings(endpoint)) {}

// Arguments come by value so that the coroutine frame owns them across the suspension. The client
// itself is only referred to, so it must outlive the returned task.
QCoro::Task<QString> ApiClient::call(QByteArray method, QString path, std::optional<OptionalFieldList> form,
                                     FieldList query) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    // Two kinds of absence are kept apart: without a form there is no body and no content type,
    // while a form with absent fields is still sent, only without those fields. An empty string
    // counts as present and goes out as an empty value.
    if (form) {
        FieldList present;
        for (const auto& [name, value] : *form)
            if (value)
                present.append({name, *value});
        request.body = encodeForm(present);
        request.headers.append(
            qMakePair(QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")));
    }
    const HttpResponse response = co_await m_transport.send(std::move(request));
    co_return text(response.body);
}

// The facades only build the call and hand back the client's task: no co_await here, so no temporaries
// live across a suspension. Path values are inserted as they are, without escaping.

QCoro::Task<QString> UserApi::login(QString userName, QString password, QString deviceKey, QString platform,
                                    std::optional<QString> appVersion) {
    // With no appVersion, call leaves the av field out, so the body ends with pf.
    OptionalFieldList form{{QStringLiteral("userName"), userName},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("tks"), deviceKey},
                           {QStringLiteral("pf"), platform},
                           {QStringLiteral("av"), appVersion}};
    return m_client->call("PUT", QStringLiteral("/users/login"), std::move(form));
}

QCoro::Task<QString> UserApi::cookie(QString userId) {
    QString path = QStringLiteral("/users/cookie/") + userId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> UserApi::status(QString userId) {
    QString path = QStringLiteral("/users/status/") + userId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> UserApi::registerSession(QString userId, QString sessionId) {
    OptionalFieldList form{{QStringLiteral("idUser"), userId}, {QStringLiteral("sessionID"), sessionId}};
    return m_client->call("PUT", QStringLiteral("/users/session"), std::move(form));
}

// The user comes before the session: user 7 and session abc give /users/session/check/7/abc.
QCoro::Task<QString> UserApi::checkSession(QString userId, QString webSessionId) {
    QString path = QStringLiteral("/users/session/check/") + userId + QLatin1Char('/') + webSessionId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> UserApi::changePassword(QString userId, QString oldPassword, QString newPassword) {
    OptionalFieldList form{{QStringLiteral("idUser"), userId},
                           {QStringLiteral("passwordOld"), oldPassword},
                           {QStringLiteral("passwordNew"), newPassword}};
    return m_client->call("PUT", QStringLiteral("/users/changePassword"), std::move(form));
}

QCoro::Task<QString> CourseApi::userCourses(QString userId) {
    QString path = QStringLiteral("/courses/users/") + userId;
    return m_client->call("GET", std::move(path));
}

// first and second count only by position; swapping them asks for another path and the compiler
// cannot tell, since both are QString.
QCoro::Task<QString> CourseApi::detail(QString first, QString second) {
    QString path = QStringLiteral("/courses/detail/") + first + QLatin1Char('/') + second;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> CourseApi::resources(QString first, QString second, QString third) {
    QString path =
        QStringLiteral("/courses/resources/") + first + QLatin1Char('/') + second + QLatin1Char('/') + third;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> CourseApi::course(QString courseId, QString userId) {
    QString path = QStringLiteral("/courses/") + courseId + QLatin1Char('/') + userId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> CourseApi::checkPause(QString courseId) {
    QString path = QStringLiteral("/courses/checkPause/") + courseId;
    return m_client->call("GET", std::move(path));
}

// Here the user comes first, unlike in course: user 7, course 12 and video 5 give
// /courses/videoinvalid/7/12/5, while course gives /courses/12/7.
QCoro::Task<QString> CourseApi::videoInvalid(QString userId, QString courseId, QString videoId) {
    QString path = QStringLiteral("/courses/videoinvalid/") + userId + QLatin1Char('/') + courseId +
                   QLatin1Char('/') + videoId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> CourseApi::videoLocation(QString videoId) {
    QString path = QStringLiteral("/courses/location/video/") + videoId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> CourseApi::videoPlay(QString videoId) {
    QString path = QStringLiteral("/courses/videoplay/") + videoId;
    return m_client->call("GET", std::move(path));
}

QCoro::Task<QString> PasswordResetApi::requestCode(QString email, QString deviceId) {
    OptionalFieldList form{{QStringLiteral("email"), email}, {QStringLiteral("deviceId"), deviceId}};
    return m_client->call("POST", QStringLiteral("/password-reset/code"), std::move(form));
}

QCoro::Task<QString> PasswordResetApi::verifyCode(QString email, QString code, QString deviceId) {
    OptionalFieldList form{{QStringLiteral("email"), email},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("deviceId"), deviceId}};
    return m_client->call("POST", QStringLiteral("/password-reset/verify"), std::move(form));
}

// Sends a resetToken where verifyCode sends the code; email and deviceId go with all three reset
// calls.
QCoro::Task<QString> PasswordResetApi::setPassword(QString email, QString resetToken, QString deviceId,
                                                   QString newPassword) {
    OptionalFieldList form{{QStringLiteral("email"), email},
                           {QStringLiteral("resetToken"), resetToken},
                           {QStringLiteral("deviceId"), deviceId},
                           {QStringLiteral("passwordNew"), newPassword}};
    return m_client->call("PUT", QStringLiteral("/password-reset/password"), std::move(form));
}

// The method is left at HttpRequest's default. Build 42 with version 1.3 adds the query fields
// build=42 and version=1.3; build 0 with an empty version adds no query at all.
QCoro::Task<HttpResponse> UpdateCheckApi::check(QString platform, int build, QString version) {
    HttpRequest request;
    request.path = QStringLiteral("/mobile/updates/") + platform;
    if (build >= 1)
        request.query.append({QStringLiteral("build"), QString::number(build)});
    if (!version.isEmpty())
        request.query.append({QStringLiteral("version"), version});
    return m_client->transport().send(std::move(request));
}

} // namespace hlv
