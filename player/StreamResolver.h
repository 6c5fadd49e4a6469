#pragma once

#include "auth/AuthRepository.h"
#include "auth/DeviceKeyHolder.h"
#include "core/AppConfig.h"
#include "net/ApiClient.h"
#include "net/WebSiteClient.h"
#include "player/StreamSource.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

// Turns a course and a video into a playable stream the way a browser opens the site's play page: session
// check, play token (with one repair of the web session), signed play page, stream token, stream file id,
// the cookies of the web session. Also sends the two reports of a running video. Stateless.
class StreamResolver {
public:
    StreamResolver(std::shared_ptr<WebSiteClient> site, std::shared_ptr<CourseApi> courses,
                   EndpointConfig endpoint, std::shared_ptr<AuthRepository> auth,
                   std::shared_ptr<DeviceKeyHolder> deviceKeys);

    QCoro::Task<StreamSource> resolve(QString courseId, QString videoId);
    // The short play token of the web session; after a WebSessionError the web session is re-established
    // once and the token asked for again.
    QCoro::Task<QString> fetchTokenOne();
    // Fails with SessionKickedError when the site says the session was taken over; other answers are
    // ignored, transport failures passed on.
    QCoro::Task<void> reportViewTime(QString id);
    // Failures are passed on.
    QCoro::Task<void> reportVideoEnded(QString courseId, QString videoId);

private:
    // Static, so that nothing touches the resolver after a suspension: the collaborators travel along.
    static QCoro::Task<QString> tokenAttempt(std::shared_ptr<WebSiteClient> site);
    static QCoro::Task<QString> fetchToken(std::shared_ptr<WebSiteClient> site,
                                           std::shared_ptr<AuthRepository> auth);

    std::shared_ptr<WebSiteClient> m_site;
    std::shared_ptr<CourseApi> m_courses;
    EndpointConfig m_endpoint;
    std::shared_ptr<AuthRepository> m_auth;
    std::shared_ptr<DeviceKeyHolder> m_deviceKeys;
};

// The pieces of the resolution that only look at texts.
namespace stream {

// webBaseUrl without its trailing slashes.
QString siteBase(const QString& webBaseUrl);
// The play token in a play-token answer, or nothing when the answer means "not signed in".
std::optional<QString> parseTokenOne(int status, const QString& body);
// Throws WebSessionError or SessionKickedError when the play page is a refusal; returns otherwise.
void checkPlayPage(int status, const QString& body);
// The 32-hexadecimal stream token of a play page, or nothing.
std::optional<QString> findStreamToken(const QString& page);
// The stream file id of a play page's stream link (without ".m3u8"), or nothing.
std::optional<QString> findStreamFileId(const QString& page);
// The "X-Tkx" signature: HMAC-SHA-256 keyed with the device key over the five lines, lower-case hex.
QString playPageSignature(const QString& deviceKey, const QString& userId, const QString& courseId,
                          const QString& videoId, const QString& tokenOne);
// The playlist address: base + "/khoa-hoc/stream/" + token + "/" + id (+ ".m3u8" unless already there).
QString streamUrl(const QString& webBaseUrl, const QString& tokenTwo, const QString& idVideoPlay);
// An address made absolute on the site for the "Referer" header.
QString refererFor(const QString& webBaseUrl, const QString& address);
// The message of a takeover that a report answer shows.
QString kickedMessage();
// Whether a view-time answer (or the status and text of a failed one) says the session was taken over.
bool viewTimeShowsTakeover(std::optional<int> status, const QString& text);

} // namespace stream

} // namespace hlv
