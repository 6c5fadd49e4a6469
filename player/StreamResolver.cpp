#include "player/StreamResolver.h"

#include "net/HttpTransport.h"
#include "net/JsonReaders.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <stdexcept>

namespace hlv {

namespace {

const QString kToken403 =
    QStringLiteral("Không có quyền lấy token phát (403 Forbidden). Phiên web hết hạn — đăng nhập lại.");
const QString kTokenNotSignedIn = QStringLiteral("token-video-one failed (not logged into web session).");
const QString kPage403 =
    QStringLiteral("Không có quyền mở trang phát video (403). Token/phiên có thể đã hết hạn — "
                   "thử lại hoặc đăng nhập lại.");
const QString kKickedOtherDevice =
    QStringLiteral("Tài khoản đã đăng nhập trên thiết bị khác. Đăng nhập lại trên máy này để tiếp tục xem.");
const QString kKickedLogin =
    QStringLiteral("Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
const QString kMobileBlocked = QStringLiteral(
    "Máy chủ chặn phát trên luồng mobile (Mobile Mode website). Cần device binding native hoặc xem "
    "trên PC / tài khoản được cấp Mobile Mode.");
const QString kSecurity = QStringLiteral("Play page redirected to security");
const QString kNoStreamToken =
    QStringLiteral("Không lấy được token stream từ trang phát. Kiểm tra đăng nhập web hoặc thử lại sau.");

// The first group-1 capture of the first pattern that matches.
std::optional<QString> firstCapture(const QString& text,
                                    std::initializer_list<const QRegularExpression*> patterns) {
    for (const QRegularExpression* pattern : patterns) {
        QRegularExpressionMatchIterator it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const QString captured = it.next().captured(1);
            if (!captured.isEmpty())
                return captured;
        }
    }
    return std::nullopt;
}

} // namespace

namespace stream {

QString siteBase(const QString& webBaseUrl) {
    QString base = webBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

std::optional<QString> parseTokenOne(int status, const QString& body) {
    QString text = body.trimmed();
    if (status == 302 || text == QStringLiteral("0"))
        return std::nullopt;
    if (text.size() >= 2 && ((text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) ||
                             (text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))))) {
        text = text.mid(1, text.size() - 2).trimmed();
    }
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char(' ')) || text.size() < 8)
        return std::nullopt;
    return text;
}

void checkPlayPage(int status, const QString& body) {
    const QString lower = body.toLower();
    if (status == 403 || lower.contains(QStringLiteral("permission to access")) ||
        lower.contains(QStringLiteral("403 forbidden")))
        throw WebSessionError(kPage403);
    const bool otherDevice = body.contains(QStringLiteral("đăng nhập trên thiết bị khác"));
    if (otherDevice || body.contains(QStringLiteral("lén lút dùng tài khoản")))
        throw SessionKickedError(otherDevice ? kKickedOtherDevice : kKickedLogin);
    if (body.contains(QStringLiteral("mobile đang được phát triển")))
        throw WebSessionError(kMobileBlocked);
    if (body.contains(QStringLiteral("/security")) && body.size() < 500)
        throw WebSessionError(kSecurity);
}

std::optional<QString> findStreamToken(const QString& page) {
    static const QRegularExpression withPlaylist(
        QStringLiteral(R"(/khoa-hoc/stream/([a-fA-F0-9]{32})/[^"\s>]+\.m3u8)"));
    static const QRegularExpression underStream(QStringLiteral(R"(/khoa-hoc/stream/([a-fA-F0-9]{32})/)"));
    static const QRegularExpression anywhere(QStringLiteral(R"(stream/([a-fA-F0-9]{32})/)"));
    return firstCapture(page, {&withPlaylist, &underStream, &anywhere});
}

std::optional<QString> findStreamFileId(const QString& page) {
    static const QRegularExpression playlist(
        QStringLiteral(R"(/khoa-hoc/stream/[a-fA-F0-9]{32}/([^"\s>]+\.m3u8))"));
    static const QRegularExpression folder(
        QStringLiteral(R"(/khoa-hoc/stream/[a-fA-F0-9]{32}/([a-zA-Z0-9_-]+))"));
    static const QRegularExpression suffix(QStringLiteral(R"(\.m3u8$)"));
    if (std::optional<QString> file = firstCapture(page, {&playlist})) {
        QString id = *file;
        id.remove(suffix);
        if (!id.isEmpty())
            return id;
    }
    return firstCapture(page, {&folder});
}

QString playPageSignature(const QString& deviceKey, const QString& userId, const QString& courseId,
                          const QString& videoId, const QString& tokenOne) {
    const QString message =
        QStringList{QStringLiteral("v1"), userId, courseId, videoId, tokenOne}.join(QLatin1Char('\n'));
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message.toUtf8(), deviceKey.toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

QString streamUrl(const QString& webBaseUrl, const QString& tokenTwo, const QString& idVideoPlay) {
    QString url = siteBase(webBaseUrl) + QStringLiteral("/khoa-hoc/stream/") + tokenTwo + QLatin1Char('/') +
                  idVideoPlay;
    if (!idVideoPlay.endsWith(QStringLiteral(".m3u8")))
        url += QStringLiteral(".m3u8");
    return url;
}

QString refererFor(const QString& webBaseUrl, const QString& address) {
    if (address.isEmpty())
        return siteBase(webBaseUrl) + QLatin1Char('/');
    if (!address.startsWith(QStringLiteral("http")))
        return siteBase(webBaseUrl) + address;
    return address;
}

bool viewTimeShowsTakeover(std::optional<int> status, const QString& text) {
    return status == 409 || text.contains(QStringLiteral("SESSION_KICKED"));
}

} // namespace stream

StreamResolver::StreamResolver(std::shared_ptr<WebSiteClient> site, std::shared_ptr<CourseApi> courses,
                               EndpointConfig endpoint, std::shared_ptr<AuthRepository> auth,
                               std::shared_ptr<DeviceKeyHolder> deviceKeys)
    : m_site(std::move(site)),
      m_courses(std::move(courses)),
      m_endpoint(std::move(endpoint)),
      m_auth(std::move(auth)),
      m_deviceKeys(std::move(deviceKeys)) {}

QCoro::Task<QString> StreamResolver::tokenAttempt(std::shared_ptr<WebSiteClient> site) {
    HeaderList headers = site->pageHeaders();
    // A redirect here means the site sent the client to its sign-in page: take it as it is.
    const WebResponse response = co_await site->get(QStringLiteral("/token-video-one"), std::move(headers),
                                                    RedirectSettings{false, 0});
    if (response.status == 403)
        throw WebSessionError(kToken403);
    std::optional<QString> token = stream::parseTokenOne(response.status, response.body);
    if (!token)
        throw WebSessionError(kTokenNotSignedIn);
    co_return *token;
}

QCoro::Task<QString> StreamResolver::fetchTokenOne() {
    return fetchToken(m_site, m_auth);
}

QCoro::Task<QString> StreamResolver::fetchToken(std::shared_ptr<WebSiteClient> site,
                                                std::shared_ptr<AuthRepository> auth) {
    bool repair = false;
    try {
        co_return co_await tokenAttempt(site);
    } catch (const WebSessionError&) {
        repair = true;
    }
    if (repair)
        co_await auth->reestablishWebSession();
    co_return co_await tokenAttempt(site);
}

QCoro::Task<StreamSource> StreamResolver::resolve(QString courseId, QString videoId) {
    const std::shared_ptr<WebSiteClient> site = m_site;
    const std::shared_ptr<CourseApi> courses = m_courses;
    const std::shared_ptr<AuthRepository> auth = m_auth;
    const std::shared_ptr<DeviceKeyHolder> deviceKeys = m_deviceKeys;
    const QString webBaseUrl = m_endpoint.webBaseUrl;

    // 1. The session must still be this device's.
    const std::optional<UserSession> before = auth->currentSession();
    if (!before || before->idUser.isEmpty())
        throw SessionKickedError(SessionKickedError::defaultMessage());
    co_await auth->checkSession();

    // 2-5. Play token, address, signature.
    const QString tokenOne = co_await fetchToken(site, auth);
    const QString pagePath =
        QStringLiteral("/khoa-hoc/") + courseId + QLatin1Char('/') + videoId + QLatin1Char('/') + tokenOne;
    const QString pageAddress = stream::siteBase(webBaseUrl) + pagePath;
    const std::optional<UserSession> session = auth->currentSession();
    const QString userId = session ? session->idUser : QString();
    HeaderList headers = site->pageHeaders();
    if (const std::optional<QString> key = deviceKeys->current())
        headers.append(
            {"X-Tkx", stream::playPageSignature(*key, userId, courseId, videoId, tokenOne).toLatin1()});

    // 6. The play page and its refusals.
    const WebResponse page = co_await site->get(pagePath, std::move(headers));
    stream::checkPlayPage(page.status, page.body);

    // 7. The stream token.
    const std::optional<QString> tokenTwo = stream::findStreamToken(page.body);
    if (!tokenTwo)
        throw StreamTokenError(kNoStreamToken);

    // 8-9. The stream file id: the API's, else the page's, else the video id.
    QString idVideoPlay;
    try {
        const QString text = co_await courses->videoPlay(videoId);
        idVideoPlay = readText(lookup(decodeJsonObject(text), QStringLiteral("idVideoPlay"),
                                      QStringLiteral("IdVideoPlay")))
                          .trimmed();
    } catch (const std::exception&) {
        idVideoPlay.clear();
    }
    if (idVideoPlay.isEmpty())
        idVideoPlay = stream::findStreamFileId(page.body).value_or(videoId);

    // 10. The playlist address.
    const QString token = tokenTwo->trimmed();
    const QString fileId = idVideoPlay.trimmed();
    if (token.isEmpty() || fileId.isEmpty())
        throw std::invalid_argument("tokenTwo and idVideoPlay are required");

    // 11-13. The headers, with the cookies as they are after the play page.
    StreamSource source;
    source.streamUrl = stream::streamUrl(webBaseUrl, token, fileId);
    source.tokenTwo = token;
    source.videoId = videoId;
    source.idVideoPlay = fileId;
    source.courseId = courseId;
    source.headers.insert(QStringLiteral("Cookie"), site->cookieHeader());
    source.headers.insert(QStringLiteral("Referer"), stream::refererFor(webBaseUrl, pageAddress));
    source.headers.insert(QStringLiteral("User-Agent"), QString::fromUtf8(browserUserAgent()));
    co_return source;
}

QCoro::Task<void> StreamResolver::reportViewTime(QString id) {
    const std::shared_ptr<WebSiteClient> site = m_site;
    HeaderList headers = site->pageHeaders();
    bool kicked = false;
    try {
        const WebResponse response =
            co_await site->get(QStringLiteral("/viewtime/") + id, std::move(headers));
        kicked = stream::viewTimeShowsTakeover(response.status, response.body);
    } catch (const TransportError& error) {
        const QString text = error.body() ? QString::fromUtf8(*error.body()) : QString();
        if (!stream::viewTimeShowsTakeover(error.status(), text))
            throw;
        kicked = true;
    }
    if (kicked)
        throw SessionKickedError(kKickedLogin);
}

QCoro::Task<void> StreamResolver::reportVideoEnded(QString courseId, QString videoId) {
    const std::shared_ptr<WebSiteClient> site = m_site;
    HeaderList headers = site->pageHeaders();
    co_await site->get(QStringLiteral("/video-ended/") + courseId + QLatin1Char('/') + videoId,
                       std::move(headers));
}

} // namespace hlv
