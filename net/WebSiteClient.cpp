/*
 * Keeps a browser-like session with the web site, whose whole state is the content of one shared
 * cookie store. Building the transport checks the base URL and fixes time-outs and default
 * headers. After that `get` and `postForm` fill in a request, await the transport and decode the
 * answer's body as UTF-8. Cookies set by an answer land in the store, where `readSessionCookies`
 * and `cookieHeader` look them up for webBaseUrl. `warm` builds on `get` and judges by the page it
 * ends on whether the session was accepted.
 */
#include "net/WebSiteClient.h"

#include "net/Errors.h"

#include <QHash>

namespace hlv {

namespace {

QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString siteRootOf(const QString& webBaseUrl) {
    return withoutTrailingSlashes(webBaseUrl) + QLatin1Char('/');
}

// The URL check comes first, so a bad webBaseUrl throws before a transport exists. A setting of 30
// gives 45 seconds; 0 and negative values both give 0.
HttpTransportSettings webSettings(const EndpointConfig& endpoint) {
    HttpTransport::checkBaseUrl(endpoint.webBaseUrl, "webBaseUrl");
    // The site may be slower than the API: its limit is the API's plus 15 seconds (0 stays unlimited).
    const std::chrono::milliseconds timeout = endpoint.timeoutSeconds > 0
                                                  ? std::chrono::seconds(endpoint.timeoutSeconds + 15)
                                                  : std::chrono::seconds(0);
    // One limit serves for the connection and for pauses in the body; the deadline derived from it
    // bounds the request as a whole.
    return {endpoint.webBaseUrl,
            timeout,
            timeout,
            {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
             {"User-Agent", browserUserAgent()},
             {"Referer", siteRootOf(endpoint.webBaseUrl).toUtf8()}},
            deadlineFor(timeout),
            kMaxAnswerBytes};
}

WebResponse toWebResponse(const HttpResponse& response) {
    return {response.status, QString::fromUtf8(response.body), response.finalUrl};
}

} // namespace

// The transport gets a bare pointer to the store, so m_cookies must stay declared before m_http:
// it is then set first and destroyed last.
WebTransport::WebTransport(const EndpointConfig& endpoint, std::shared_ptr<CookieStore> cookies)
    : m_cookies(std::move(cookies)), m_http(webSettings(endpoint), m_cookies.get()) {}

WebSiteClient::WebSiteClient(std::shared_ptr<WebTransport> transport, EndpointConfig endpoint)
    : m_transport(std::move(transport)), m_endpoint(std::move(endpoint)) {}

// The arguments are taken by value because they must live in the coroutine's frame while the
// request is under way.
QCoro::Task<WebResponse> WebSiteClient::get(QString path, HeaderList extraHeaders, RedirectSettings redirects,
                                            FieldList query) {
    HttpRequest request;
    request.path = std::move(path);
    request.headers = std::move(extraHeaders);
    request.followRedirects = redirects.follow;
    request.maxRedirects = redirects.maxRedirects;
    request.query = std::move(query);
    const HttpResponse response = co_await m_transport->http().send(std::move(request));
    co_return toWebResponse(response);
}

// Sets no content type itself: the caller's headers must name it, as those of `formSignInHeaders`
// do.
QCoro::Task<WebResponse> WebSiteClient::postForm(QString path, FieldList fields, HeaderList headers) {
    HttpRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = encodeForm(fields);
    const HttpResponse response = co_await m_transport->http().send(std::move(request));
    co_return toWebResponse(response);
}

QString WebSiteClient::siteRoot() const {
    return siteRootOf(m_endpoint.webBaseUrl);
}

HeaderList WebSiteClient::pageHeaders() const {
    return {{"Referer", siteRoot().toUtf8()}, {"User-Agent", browserUserAgent()}};
}

HeaderList WebSiteClient::formSignInHeaders() const {
    // Built from the site root, so that trailing slashes of webBaseUrl never double the one before the page.
    return {{"Referer", (siteRoot() + QStringLiteral("dang-nhap")).toUtf8()},
            {"User-Agent", browserUserAgent()},
            {"Origin", withoutTrailingSlashes(m_endpoint.webBaseUrl).toUtf8()},
            {"Content-Type", "application/x-www-form-urlencoded"}};
}

// Runs in two stages: a failed request is reworded as a WebSessionError, then the page that did
// arrive is checked for signs of the sign-in form.
QCoro::Task<void> WebSiteClient::warm(QString path) {
    WebResponse response;
    try {
        HeaderList headers = pageHeaders();
        response = co_await get(std::move(path), std::move(headers));
    } catch (const TransportError& error) {
        // Gives "Không tạo được phiên web (KIND: MESSAGE).", or without the colon part when the
        // error has no message.
        QString text = QStringLiteral("Không tạo được phiên web (") + transportErrorKindName(error.kind());
        if (!error.message().isEmpty())
            text += QStringLiteral(": ") + error.message();
        throw WebSessionError(text + QStringLiteral(")."));
    }
    // Redirects are followed, so a refused session shows in the final address; the form's field
    // name catches a sign-in page served under another address.
    if (response.finalUrl.toString().contains(QStringLiteral("dang-nhap")) ||
        response.body.contains(QStringLiteral("txtEmail")))
        throw WebSessionError(
            QStringLiteral("Phiên web không xác thực được (bị chuyển về trang đăng nhập)."));
}

// With ckid=1, CKID=2, ckid=3 in that order, the first pass leaves ckid=3, CKID=2, since a
// repeated name keeps its first place. Lower-casing then lets CKID overwrite ckid, so the result
// is 2.
WebSessionCookies WebSiteClient::readSessionCookies() const {
    // Later cookies of the same name win, first as sent, then once more after lower-casing the names.
    QList<QPair<QString, QString>> ordered;
    // Holds positions in `ordered`, not pointers, as appending may move the list's elements.
    QHash<QString, qsizetype> index;
    auto put = [&](const QString& name, const QString& value) {
        if (const auto it = index.constFind(name); it != index.constEnd()) {
            ordered[*it].second = value;
        } else {
            index.insert(name, ordered.size());
            ordered.append({name, value});
        }
    };
    for (const QNetworkCookie& cookie : cookieStore()->cookiesFor(QUrl(m_endpoint.webBaseUrl)))
        put(QString::fromUtf8(cookie.name()), QString::fromUtf8(cookie.value()));
    QHash<QString, QString> lowered;
    for (const auto& [name, value] : ordered)
        lowered.insert(name.toLower(), value);

    // A missing cookie and one with an empty value both become nullopt, so an empty PHPSESSID does
    // not count as a session.
    auto nonEmpty = [&](const char* name) -> std::optional<QString> {
        const QString value = lowered.value(QLatin1String(name));
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    WebSessionCookies cookies;
    cookies.phpSessionId = nonEmpty("phpsessid");
    cookies.hasPhpSession = cookies.phpSessionId.has_value();
    cookies.ckid = nonEmpty("ckid");
    cookies.tkli = nonEmpty("tkli");
    return cookies;
}

// Unlike `readSessionCookies`, this keeps the names' case and merges no duplicates.
QString WebSiteClient::cookieHeader() const {
    QStringList parts;
    for (const QNetworkCookie& cookie : cookieStore()->cookiesFor(QUrl(m_endpoint.webBaseUrl)))
        parts.append(QString::fromUtf8(cookie.name()) + QLatin1Char('=') + QString::fromUtf8(cookie.value()));
    return parts.join(QStringLiteral("; "));
}

// The store is shared, so whoever else holds it loses its cookies too.
void WebSiteClient::clearCookies() {
    cookieStore()->deleteAll();
}

} // namespace hlv
