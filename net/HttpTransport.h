#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkCookieJar;

namespace hlv {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
using FieldList = QList<QPair<QString, QString>>;

// The one browser-like user agent of every request the client makes (API, web site, streams).
QByteArray browserUserAgent();

// name=value pairs joined by "&", both parts encoded as an HTML form does (space as "+").
QByteArray encodeForm(const FieldList& fields);

// Appends a path to a base URL, collapsing doubled slashes after the scheme. An absolute http(s) path is
// taken as it is.
QString joinUrl(const QString& base, const QString& path);

struct HttpRequest {
    QByteArray method = "GET";
    QString path;       // appended to the base URL
    FieldList query;    // added to the URL in order
    HeaderList headers; // on top of the transport's defaults (same name replaces)
    std::optional<QByteArray> body;
    bool followRedirects = true;
    int maxRedirects = 5;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QUrl finalUrl; // after redirects
};

// The largest answer body the client takes, API answers and web pages alike (both are a few KiB to a few
// hundred KiB); a longer answer fails instead of filling the memory. It stays below 4 MiB: of a compressed
// answer Qt hands over at most the first 4 MiB of the decoded body and drops the rest without an error, so
// a cap below that turns such an answer into a failure instead of a silently shortened body.
inline constexpr qint64 kMaxAnswerBytes = 3 * 1024 * 1024;

struct HttpTransportSettings {
    QString baseUrl;
    std::chrono::milliseconds connectTimeout{0}; // 0: no limit
    std::chrono::milliseconds receiveTimeout{0}; // 0: no limit
    HeaderList defaultHeaders;
    std::chrono::milliseconds deadline{0}; // the whole request, redirects included; 0: no limit
    qint64 maxAnswerBytes = kMaxAnswerBytes;
};

// The overall deadline that goes with an idle time-out: room for the connection and for the body, each
// within the time-out (0 stays unlimited).
std::chrono::milliseconds deadlineFor(std::chrono::milliseconds timeout);

// An HTTP client on one QNetworkAccessManager of the UI thread. Statuses below 500 are normal answers;
// 500 or more, no status, network failures, time-outs and answers longer than maxAnswerBytes fail with
// TransportError, whose technical detail is logged. The connect time-out runs until the answer's headers
// arrive, the receive time-out between two pieces of the body, the deadline over the whole request (a body
// that trickles in keeps the receive time-out from firing, never the deadline). No retries.
class HttpTransport {
public:
    // Without a cookie jar, the transport keeps no cookies at all. A given jar is shared, not owned.
    explicit HttpTransport(HttpTransportSettings settings, QNetworkCookieJar* cookieJar = nullptr);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);

    const HttpTransportSettings& settings() const { return m_settings; }
    QUrl urlFor(const HttpRequest& request) const;

    // Fails with std::invalid_argument unless the text is empty or an http(s) URL with a host.
    static void checkBaseUrl(const QString& url, const char* settingName);

private:
    HttpTransportSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace hlv
