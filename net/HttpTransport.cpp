#include "net/HttpTransport.h"

#include "net/Errors.h"

#include <QCoroSignal>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace hlv {

namespace {

// A jar that never keeps or sends anything: the API transport must not carry cookies.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

void useSystemProxyOnce() {
    static const bool done = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)done;
}

TransportErrorKind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return TransportErrorKind::cancel;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return TransportErrorKind::connectionError;
    default:
        return TransportErrorKind::other;
    }
}

bool unreservedInForm(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '*';
}

QByteArray formEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (unreservedInForm(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

} // namespace

QByteArray browserUserAgent() {
    return QByteArrayLiteral(
        "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Mobile Safari/537.36 HLVMobile/1.0");
}

QByteArray encodeForm(const FieldList& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += formEncode(name) + '=' + formEncode(value);
    }
    return body;
}

QString joinUrl(const QString& base, const QString& path) {
    const QString lowerPath = path.toLower();
    if (lowerPath.startsWith(u"http://") || lowerPath.startsWith(u"https://"))
        return path;
    QString joined = base + path;
    const qsizetype schemeEnd = joined.indexOf(QStringLiteral("://"));
    const qsizetype from = schemeEnd < 0 ? 0 : schemeEnd + 3;
    QString head = joined.left(from);
    QString tail = joined.mid(from);
    // Only the path part collapses; a query may legitimately hold "//".
    const qsizetype query = tail.indexOf(QLatin1Char('?'));
    QString pathPart = query < 0 ? tail : tail.left(query);
    const QString rest = query < 0 ? QString() : tail.mid(query);
    while (pathPart.contains(QStringLiteral("//")))
        pathPart.replace(QStringLiteral("//"), QStringLiteral("/"));
    return head + pathPart + rest;
}

void HttpTransport::checkBaseUrl(const QString& url, const char* settingName) {
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw std::invalid_argument(QStringLiteral("%1 \"%2\" is not an http(s) URL with a host")
                                        .arg(QLatin1String(settingName), url)
                                        .toStdString());
}

HttpTransport::HttpTransport(HttpTransportSettings settings, QNetworkCookieJar* cookieJar)
    : m_settings(std::move(settings)), m_manager(std::make_unique<QNetworkAccessManager>()) {
    useSystemProxyOnce();
    if (cookieJar) {
        QObject* owner = cookieJar->parent();
        m_manager->setCookieJar(cookieJar);
        cookieJar->setParent(owner); // shared: the manager must not delete it
    } else {
        m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    }
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpTransport::~HttpTransport() = default;

QUrl HttpTransport::urlFor(const HttpRequest& request) const {
    QUrl url(joinUrl(m_settings.baseUrl, request.path));
    if (!request.query.isEmpty()) {
        QUrlQuery query(url);
        for (const auto& [name, value] : request.query)
            query.addQueryItem(name, value);
        url.setQuery(query);
    }
    return url;
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    QNetworkRequest networkRequest(urlFor(request));
    HeaderList headers = m_settings.defaultHeaders;
    for (const auto& header : request.headers) {
        headers.removeIf([&](const auto& existing) {
            return existing.first.compare(header.first, Qt::CaseInsensitive) == 0;
        });
        headers.append(header);
    }
    for (const auto& [name, value] : headers)
        networkRequest.setRawHeader(name, value);
    if (request.followRedirects) {
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::NoLessSafeRedirectPolicy);
        networkRequest.setMaximumRedirectsAllowed(request.maxRedirects);
    } else {
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkReply* reply = request.body
                               ? m_manager->sendCustomRequest(networkRequest, request.method, *request.body)
                               : m_manager->sendCustomRequest(networkRequest, request.method);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // The connect time-out runs until the headers arrive; the receive time-out restarts with every piece.
    // The timers belong to the reply, and a time-out aborts through the event loop, so that nothing of this
    // frame is touched from inside a timer's signal after the frame has ended.
    auto timedOut = std::make_shared<std::optional<TransportErrorKind>>();
    auto* connectTimer = new QTimer(reply);
    auto* receiveTimer = new QTimer(reply);
    for (QTimer* timer : {connectTimer, receiveTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    auto abortFor = [reply, timedOut](TransportErrorKind kind) {
        QMetaObject::invokeMethod(
            reply,
            [reply, timedOut, kind] {
                if (reply->isFinished())
                    return;
                *timedOut = kind;
                reply->abort();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(connectTimer, &QTimer::timeout, reply,
                     [abortFor] { abortFor(TransportErrorKind::connectionTimeout); });
    QObject::connect(receiveTimer, &QTimer::timeout, reply,
                     [abortFor] { abortFor(TransportErrorKind::receiveTimeout); });
    const auto connectTimeout = m_settings.connectTimeout;
    const auto receiveTimeout = m_settings.receiveTimeout;
    auto bodyMoves = [connectTimer, receiveTimer, receiveTimeout] {
        connectTimer->stop();
        if (receiveTimeout.count() > 0)
            receiveTimer->start(receiveTimeout);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bodyMoves);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, bodyMoves);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [connectTimer, receiveTimer, connectTimeout] {
        receiveTimer->stop();
        if (connectTimeout.count() > 0)
            connectTimer->start(connectTimeout);
    });
    if (connectTimeout.count() > 0)
        connectTimer->start(connectTimeout);

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    connectTimer->stop();
    receiveTimer->stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status =
        statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();

    if (*timedOut) {
        const QString what =
            **timedOut == TransportErrorKind::connectionTimeout
                ? QStringLiteral("no answer within %1 ms").arg(m_settings.connectTimeout.count())
                : QStringLiteral("the answer stalled for %1 ms").arg(m_settings.receiveTimeout.count());
        throw TransportError(**timedOut, what, status);
    }
    if (status && *status >= 500)
        throw TransportError(TransportErrorKind::badResponse,
                             QStringLiteral("the server answered with status %1").arg(*status), status, body);
    if (!status) {
        const QNetworkReply::NetworkError error = reply->error();
        const TransportErrorKind kind =
            error == QNetworkReply::NoError ? TransportErrorKind::badResponse : kindOf(error);
        throw TransportError(kind, reply->errorString());
    }
    // A status below 500 is an answer, even when Qt flags 4xx as an error, unless the body broke off.
    if (reply->error() == QNetworkReply::RemoteHostClosedError ||
        reply->error() == QNetworkReply::OperationCanceledError)
        throw TransportError(kindOf(reply->error()), reply->errorString(), status, body);
    if (reply->error() == QNetworkReply::TooManyRedirectsError ||
        reply->error() == QNetworkReply::InsecureRedirectError)
        throw TransportError(TransportErrorKind::other, reply->errorString(), status, body);

    co_return HttpResponse{*status, body, reply->url()};
}

} // namespace hlv
