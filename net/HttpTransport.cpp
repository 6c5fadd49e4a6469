/*
 * Runs each HTTP request as a coroutine that ends in either an HttpResponse or a logged
 * TransportError. The request's path, query and headers are merged with the settings, the reply is
 * started, and the coroutine sleeps until the reply finishes. Timers and the size check never
 * throw: they note a reason in a shared optional and abort the reply, and the code after the wait
 * turns that reason into the error. Requests share just the settings and the manager with its
 * cookie jar. The settings are read again after the wait, so the transport must outlive its
 * pending requests.
 */
#include "net/HttpTransport.h"
#include "net/TlsTrust.h"

#include "net/Errors.h"

#include "core/Log.h"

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

// The proxy setting holds for the whole process, so a static initializer makes the call once,
// however many transports are built.
void useSystemProxyOnce() {
    static const bool done = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)done;
}

// Qt's own TimeoutError counts as a connection error here; the two time-out kinds come from the
// timers in send. A cancel means an abort from elsewhere, because send deals with its own aborts
// before it asks for a kind.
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

// Bytes of a multi-byte UTF-8 character fall outside these ranges and get escaped, and so does
// "~", which becomes "%7E".
bool unreservedInForm(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '*';
}

// Works on UTF-8 bytes, not characters: "é" is C3 A9 and becomes "%C3%A9", while "a b&c" becomes
// "a+b%26c".
QByteArray formEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (unreservedInForm(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Where char is signed, a byte such as 0xC3 is negative, and shifting it would index
            // before the start of the hex table.
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

// Why the transport itself ended a request.
enum class Abort { connectTimeout, receiveTimeout, deadline, tooLarge };

// The address of a request as the log shows it: no query, and long path segments (session ids, play tokens)
// replaced by their length.
QString loggableUrl(const QUrl& url) {
    // The leading slash gives an empty first segment, which the join below turns back into a
    // slash. "/live/" followed by an 18-character id is logged as "/live/<18 chars>"; segments of
    // 16 characters or fewer stay readable.
    QStringList segments = url.path().split(QLatin1Char('/'));
    for (QString& segment : segments)
        if (segment.size() > 16)
            segment = QStringLiteral("<%1 chars>").arg(segment.size());
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
               .toString() +
           segments.join(QLatin1Char('/'));
}

} // namespace

// A time-out of 15 s gives a deadline of 30 s. Zero or a negative value gives 0, for which send
// starts no deadline timer.
std::chrono::milliseconds deadlineFor(std::chrono::milliseconds timeout) {
    return timeout.count() > 0 ? 2 * timeout : std::chrono::milliseconds(0);
}

QByteArray browserUserAgent() {
    return QByteArrayLiteral(
        "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Mobile Safari/537.36 HLVMobile/1.0");
}

QByteArray encodeForm(const FieldList& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // A pair adds at least "=", even when name and value are empty, so an empty body means
        // this is the first pair.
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
    // "https://host" + "dang-nhap" must not run together.
    const bool needsSlash = !path.isEmpty() && !base.endsWith(QLatin1Char('/')) &&
                            !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('?'));
    // An empty path leaves the base as it is, and a path starting with "?" attaches its query
    // directly to the base.
    QString joined = needsSlash ? base + QLatin1Char('/') + path : base + path;
    const qsizetype schemeEnd = joined.indexOf(QStringLiteral("://"));
    const qsizetype from = schemeEnd < 0 ? 0 : schemeEnd + 3;
    QString head = joined.left(from);
    QString tail = joined.mid(from);
    // Only the path part collapses; a query may legitimately hold "//".
    const qsizetype query = tail.indexOf(QLatin1Char('?'));
    QString pathPart = query < 0 ? tail : tail.left(query);
    const QString rest = query < 0 ? QString() : tail.mid(query);
    // One pass is not enough for longer runs: "///" becomes "//" first and "/" only in the next
    // round.
    while (pathPart.contains(QStringLiteral("//")))
        pathPart.replace(QStringLiteral("//"), QStringLiteral("/"));
    return head + pathPart + rest;
}

// The constructor does not call this, so whoever takes a base URL from a setting has to check it
// beforehand.
void HttpTransport::checkBaseUrl(const QString& url, const char* settingName) {
    if (url.isEmpty())
        return;
    // Strict mode rejects malformed text instead of repairing it. The host is tested separately
    // because a text such as "http:api" parses without one.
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
        // setCookieJar makes the manager the jar's parent, so the previous parent is remembered
        // and restored. A jar that had no parent ends up without one again and must be deleted by
        // its owner, after the last transport that uses it.
        QObject* owner = cookieJar->parent();
        m_manager->setCookieJar(cookieJar);
        cookieJar->setParent(owner); // shared: the manager must not delete it
    } else {
        // Without this replacement the manager would create its default jar, which does store
        // cookies. This one belongs to the manager and is deleted with it.
        m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    }
    // A redirect from https down to http is refused under this policy.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpTransport::~HttpTransport() = default;

QUrl HttpTransport::urlFor(const HttpRequest& request) const {
    QUrl url(joinUrl(m_settings.baseUrl, request.path));
    if (!request.query.isEmpty()) {
        // Starting from the URL's own query keeps parameters already in the path: "list?x=1" with
        // the pair p, 2 gives "list?x=1&p=2". Repeated names are all kept.
        QUrlQuery query(url);
        for (const auto& [name, value] : request.query)
            query.addQueryItem(name, value);
        url.setQuery(query);
    }
    return url;
}

// The request is taken by value because the coroutine reads it again after the wait, when the
// caller's object may be gone.
QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    applyPreparedCertificateAuthorities(); // a development environment's authority, before any connection
    QNetworkRequest networkRequest(urlFor(request));
    HeaderList headers = m_settings.defaultHeaders;
    for (const auto& header : request.headers) {
        // Names are compared without case, so a request's "accept" replaces a default "Accept".
        // Earlier headers of the request itself are removed too, so the last one of a name wins.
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
        // With redirects off, a 302 comes back to the caller as an ordinary response.
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
    }

    // The test is for presence, not length: an empty body still goes through the overload that
    // takes data.
    QNetworkReply* reply = request.body
                               ? m_manager->sendCustomRequest(networkRequest, request.method, *request.body)
                               : m_manager->sendCustomRequest(networkRequest, request.method);
    // This releases the reply on return and on every throw. Deletion is deferred because the
    // coroutine may be running inside one of the reply's signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // The connect time-out runs until the headers arrive; the receive time-out restarts with every piece;
    // the deadline and the size limit hold for the whole request. The timers belong to the reply, and an
    // abort goes through the event loop, so that nothing of this frame is touched from inside a signal of
    // the reply after the frame has ended.
    auto aborted = std::make_shared<std::optional<Abort>>();
    auto* connectTimer = new QTimer(reply);
    auto* receiveTimer = new QTimer(reply);
    auto* deadlineTimer = new QTimer(reply);
    for (QTimer* timer : {connectTimer, receiveTimer, deadlineTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    auto abortFor = [reply, aborted](Abort why) {
        QMetaObject::invokeMethod(
            reply,
            [reply, aborted, why] {
                // Several limits can queue an abort before the first one runs. The first to run
                // sets the reason and later ones find it set; a reply that finished meanwhile
                // keeps its result.
                if (reply->isFinished() || *aborted)
                    return;
                *aborted = why;
                reply->abort();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(connectTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::connectTimeout); });
    QObject::connect(receiveTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::receiveTimeout); });
    QObject::connect(deadlineTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::deadline); });
    const auto connectTimeout = m_settings.connectTimeout;
    const auto receiveTimeout = m_settings.receiveTimeout;
    const qint64 maxBytes = m_settings.maxAnswerBytes;
    // Runs on headers and on each piece of body, moving the request from the connect time-out to
    // the receive time-out.
    auto bodyMoves = [reply, connectTimer, receiveTimer, receiveTimeout, maxBytes, abortFor] {
        connectTimer->stop();
        if (receiveTimeout.count() > 0)
            receiveTimer->start(receiveTimeout);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status >= 300 && status < 400;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // Nothing is read before the reply finishes, so bytesAvailable is the whole body so far.
        // An announced length over the cap fails early, without waiting for the data. Redirect
        // bodies are left out here, but one that is returned to the caller still meets the cap in
        // the read loop.
        if (!redirect && (reply->bytesAvailable() > maxBytes ||
                          (announced.isValid() && announced.toLongLong() > maxBytes)))
            abortFor(Abort::tooLarge);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bodyMoves);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, bodyMoves);
    // The next hop waits for headers afresh, so the connect time-out starts over. With 10 s and
    // five redirects those waits can add up to 60 s; only the deadline, which is not restarted,
    // limits the sum.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [connectTimer, receiveTimer, connectTimeout] {
        receiveTimer->stop();
        if (connectTimeout.count() > 0)
            connectTimer->start(connectTimeout);
    });
    if (connectTimeout.count() > 0)
        connectTimer->start(connectTimeout);
    if (m_settings.deadline.count() > 0)
        deadlineTimer->start(m_settings.deadline);

    // A reply that has already finished may not signal again, and waiting for it could hang.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    connectTimer->stop();
    receiveTimer->stop();
    deadlineTimer->stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status =
        statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
    // The body, read up to one byte past the cap (an answer that finished before the queued abort ran is
    // caught here).
    QByteArray body;
    // With a cap of 10, at most 11 bytes are taken: an eleventh byte marks the answer as too
    // large, while exactly 10 pass because the next read is empty. An aborted reply is closed and
    // is not read.
    while (!*aborted && reply->isOpen()) {
        const QByteArray piece = reply->read(maxBytes + 1 - body.size());
        if (piece.isEmpty())
            break;
        body += piece;
        if (body.size() > maxBytes)
            *aborted = Abort::tooLarge;
    }
    if (*aborted)
        body.clear();

    // Every failure is logged with its technical detail; the error carries the text for the user.
    const QString where =
        QString::fromLatin1(request.method) + QLatin1Char(' ') + loggableUrl(reply->request().url());
    // Logs and returns the error, so that each failure reads "throw fail(...)" and gives one log
    // line. Qt's error text may quote the full address, so both the requested and the final URL
    // are shortened in it.
    auto fail = [&](TransportError error) -> TransportError {
        QString detail = error.detail();
        detail.replace(reply->request().url().toString(), loggableUrl(reply->request().url()));
        detail.replace(reply->url().toString(), loggableUrl(reply->url()));
        log::line(QStringLiteral("HttpTransport: %1 failed (%2%3): %4")
                      .arg(where, transportErrorKindName(error.kind()),
                           status ? QStringLiteral(", status %1").arg(*status) : QString(), detail));
        return error;
    };

    // This comes before the look at Qt's error, because an abort from here shows there as a
    // cancelled operation and would be reported as such.
    if (*aborted) {
        switch (**aborted) {
        case Abort::connectTimeout:
            throw fail(TransportError(TransportErrorKind::connectionTimeout,
                                      QStringLiteral("no answer within %1 ms").arg(connectTimeout.count()),
                                      status));
        case Abort::receiveTimeout:
            throw fail(TransportError(
                TransportErrorKind::receiveTimeout,
                QStringLiteral("the answer stalled for %1 ms").arg(receiveTimeout.count()), status));
        case Abort::deadline:
            // Shares its kind with a stalled body, so code that branches on the kind treats both
            // alike; the message tells them apart.
            throw fail(TransportError(
                TransportErrorKind::receiveTimeout,
                QStringLiteral("Máy chủ trả lời quá chậm nên yêu cầu đã dừng. Vui lòng thử lại sau."),
                QStringLiteral("the request took longer than %1 ms").arg(m_settings.deadline.count()),
                status));
        case Abort::tooLarge:
            throw fail(TransportError(
                TransportErrorKind::other,
                QStringLiteral(
                    "Dữ liệu máy chủ gửi về lớn bất thường nên đã bị bỏ qua. Vui lòng thử lại sau."),
                QStringLiteral("the answer is longer than %1 bytes").arg(maxBytes), status));
        }
    }
    if (status && *status >= 500)
        throw fail(TransportError(TransportErrorKind::badResponse,
                                  QStringLiteral("the server answered with status %1").arg(*status), status,
                                  body));
    if (!status) {
        const QNetworkReply::NetworkError error = reply->error();
        const TransportErrorKind kind =
            error == QNetworkReply::NoError ? TransportErrorKind::badResponse : kindOf(error);
        throw fail(TransportError(kind, reply->errorString()));
    }
    // A status below 500 is an answer, even when Qt flags 4xx as an error, unless the body broke off.
    if (reply->error() == QNetworkReply::RemoteHostClosedError ||
        reply->error() == QNetworkReply::OperationCanceledError)
        throw fail(TransportError(kindOf(reply->error()), reply->errorString(), status, body));
    // Otherwise a redirect that Qt refused to follow could pass as a normal answer with a 3xx
    // status.
    if (reply->error() == QNetworkReply::TooManyRedirectsError ||
        reply->error() == QNetworkReply::InsecureRedirectError)
        throw fail(TransportError(TransportErrorKind::other, reply->errorString(), status, body));

    // A 404 also arrives here, so callers have to check the status themselves.
    co_return HttpResponse{*status, body, reply->url()};
}

} // namespace hlv
