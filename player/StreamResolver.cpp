/*
 * Resolves a video by a chain of requests in which each step feeds the next: the play token goes
 * into the page path and its signature, and the page yields the stream token and, if needed, the
 * stream file id. The cookies are read last, after the page request. The coroutines work on their
 * own shared copies of the collaborators, so a suspended one does not depend on the resolver. A
 * first WebSessionError from the token request and a failed file id lookup are worked around;
 * other failures reach the caller as exceptions.
 */
#include "player/StreamResolver.h"

#include "net/HttpTransport.h"
#include "net/JsonReaders.h"

#include <stdexcept>

namespace hlv {

namespace {

const QString kToken403 =
    QStringLiteral("Không có quyền lấy token phát (403 Forbidden). Phiên web hết hạn — đăng nhập lại.");
const QString kTokenNotSignedIn = QStringLiteral("token-video-one failed (not logged into web session).");
const QString kNoStreamToken =
    QStringLiteral("Không lấy được token stream từ trang phát. Kiểm tra đăng nhập web hoặc thử lại sau.");

} // namespace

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
    // Has its own message, but the same error type as a missing token below, so fetchToken repairs
    // the session in both cases.
    if (response.status == 403)
        throw WebSessionError(kToken403);
    std::optional<QString> token = stream::parseTokenOne(response.status, response.body);
    if (!token)
        throw WebSessionError(kTokenNotSignedIn);
    co_return *token;
}

QCoro::Task<QString> StreamResolver::fetchTokenOne() {
    // Not a coroutine itself: it passes copies of the pointers on, so the returned task does not
    // need this object.
    return fetchToken(m_site, m_auth);
}

QCoro::Task<QString> StreamResolver::fetchToken(std::shared_ptr<WebSiteClient> site,
                                                std::shared_ptr<AuthRepository> auth) {
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the repair runs after it.
    bool repair = false;
    try {
        co_return co_await tokenAttempt(site);
    } catch (const WebSessionError&) {
        repair = true;
    }
    if (repair)
        co_await auth->reestablishWebSession();
    // The second and last attempt: its error goes to the caller, as does one from the repair.
    // Errors other than WebSessionError in the first attempt skip both.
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
    // Having no session or no user id is reported like a takeover, before any request goes out.
    if (!before || before->idUser.isEmpty())
        throw SessionKickedError(SessionKickedError::defaultMessage());
    co_await auth->checkSession();

    // 2-5. Play token, address, signature.
    const QString tokenOne = co_await fetchToken(site, auth);
    // Course "c1", video "v2" and token "t3" give "/khoa-hoc/c1/v2/t3".
    const QString pagePath =
        QStringLiteral("/khoa-hoc/") + courseId + QLatin1Char('/') + videoId + QLatin1Char('/') + tokenOne;
    const QString pageAddress = stream::siteBase(webBaseUrl) + pagePath;
    // Read again, because the session check and the token repair ran since the first reading and
    // the signature needs the current user id.
    const std::optional<UserSession> session = auth->currentSession();
    const QString userId = session ? session->idUser : QString();
    HeaderList headers = site->pageHeaders();
    // The signature covers the same ids and token as the path, so both must be built from the same
    // values. Without a device key the header is left out.
    if (const std::optional<QString> key = deviceKeys->current())
        headers.append(
            {"X-Tkx", stream::playPageSignature(*key, userId, courseId, videoId, tokenOne).toLatin1()});

    // 6. The play page and its refusals.
    const WebResponse page = co_await site->get(pagePath, std::move(headers));
    // Comes before the token search, so that a refusal is reported as such and not as a missing
    // stream token.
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
        // A failed call or an unusable answer does not end the resolution: the empty id leads to
        // the fallbacks below.
        idVideoPlay.clear();
    }
    if (idVideoPlay.isEmpty())
        idVideoPlay = stream::findStreamFileId(page.body).value_or(videoId);

    // 10. The playlist address.
    const QString token = tokenTwo->trimmed();
    const QString fileId = idVideoPlay.trimmed();
    // Checked after trimming, since the last fallback, the video id, may be nothing but spaces.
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
        // A failed request can still carry the site's answer, so its status and text get the same
        // takeover test as a normal answer. Without a body the text is empty.
        const QString text = error.body() ? QString::fromUtf8(*error.body()) : QString();
        if (!stream::viewTimeShowsTakeover(error.status(), text))
            throw;
        kicked = true;
    }
    if (kicked)
        throw SessionKickedError(stream::kickedMessage());
}

QCoro::Task<void> StreamResolver::reportVideoEnded(QString courseId, QString videoId) {
    const std::shared_ptr<WebSiteClient> site = m_site;
    HeaderList headers = site->pageHeaders();
    // The answer is not looked at, whatever its status; only an exception from the request reaches
    // the caller.
    co_await site->get(QStringLiteral("/video-ended/") + courseId + QLatin1Char('/') + videoId,
                       std::move(headers));
}

} // namespace hlv
