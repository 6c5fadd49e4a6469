#pragma once

#include "core/AppConfig.h"
#include "net/CookieStore.h"
#include "net/HttpTransport.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

// The HTTP client of the web site: browser-like default headers, time-outs of the endpoint setting plus
// 15 seconds, redirects followed, and every request and answer going through the cookie store.
class WebTransport {
public:
    // Fails with std::invalid_argument when webBaseUrl is neither empty nor an http(s) URL with a host.
    WebTransport(const EndpointConfig& endpoint, std::shared_ptr<CookieStore> cookies);

    HttpTransport& http() { return m_http; }
    const std::shared_ptr<CookieStore>& cookieStore() const { return m_cookies; }

private:
    std::shared_ptr<CookieStore> m_cookies; // outlives the transport that uses it
    HttpTransport m_http;
};

struct WebResponse {
    int status = 0;
    QString body;
    QUrl finalUrl;
};

struct WebSessionCookies {
    bool hasPhpSession = false;
    std::optional<QString> phpSessionId;
    std::optional<QString> ckid;
    std::optional<QString> tkli;
};

struct RedirectSettings {
    bool follow = true;
    int maxRedirects = 5;
};

// The few things the client does on the web site. It has no state of its own: the web session is the
// content of the cookie store.
class WebSiteClient {
public:
    WebSiteClient(std::shared_ptr<WebTransport> transport, EndpointConfig endpoint);

    // GET a path relative to webBaseUrl; extra headers go on top of the defaults. Any status below 500 is
    // returned; 500 or more, and network failures, fail with TransportError.
    QCoro::Task<WebResponse> get(QString path, HeaderList extraHeaders = {}, RedirectSettings redirects = {},
                                 FieldList query = {});
    // POST a form (the site's own sign-in form).
    QCoro::Task<WebResponse> postForm(QString path, FieldList fields, HeaderList headers);

    // webBaseUrl without its trailing slashes, followed by one "/".
    QString siteRoot() const;
    // "Referer" (the site root) and "User-Agent", set explicitly on page requests.
    HeaderList pageHeaders() const;
    // The headers of the site's sign-in form: Referer the site root + "dang-nhap", User-Agent, Origin
    // (webBaseUrl without trailing slashes) and the form content type.
    HeaderList formSignInHeaders() const;

    // Loads a page so that the site sets its session cookies. Fails with WebSessionError when the site sends
    // the client to its sign-in page, or when the request fails.
    QCoro::Task<void> warm(QString path);

    WebSessionCookies readSessionCookies() const;
    // The cookies held for webBaseUrl as "name=value; name=value", "" when there are none.
    QString cookieHeader() const;
    // Deletes every cookie of the store, on disk as well.
    void clearCookies();

    const EndpointConfig& endpoint() const { return m_endpoint; }
    const std::shared_ptr<CookieStore>& cookieStore() const { return m_transport->cookieStore(); }

private:
    std::shared_ptr<WebTransport> m_transport;
    EndpointConfig m_endpoint;
};

} // namespace hlv
