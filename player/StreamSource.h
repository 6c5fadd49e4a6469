#pragma once

#include "net/Errors.h"

#include <QMap>
#include <QString>

namespace hlv {

// A playable lesson stream: the HLS playlist address and the three headers ("Cookie", "Referer",
// "User-Agent") that the playlist request and every segment request must carry. Immutable.
struct StreamSource {
    QString streamUrl;
    QString tokenTwo; // the 32-hexadecimal stream token of the play page; also the view-time id
    QString videoId;
    QString idVideoPlay; // the stream file id used in streamUrl
    QString courseId;
    QMap<QString, QString> headers;

    bool operator==(const StreamSource&) const = default;
};

// What the location lookup knows about a video.
struct VideoLocation {
    QString videoName; // may be empty
};

// Why the service refuses to play a video before any stream is asked for.
enum class PrePlayBlockReason { accountLocked, coursePaused, notEnrolled, invalidVideo, zeroViews };

// The access check refused playback.
class PrePlayBlockedError : public ServiceError {
public:
    PrePlayBlockedError(PrePlayBlockReason reason, const QString& message)
        : ServiceError(message.isEmpty() ? QStringLiteral("Không thể phát video") : message),
          m_reason(reason) {}
    PrePlayBlockReason reason() const { return m_reason; }

private:
    PrePlayBlockReason m_reason;
};

// The play page carried no stream token.
class StreamTokenError : public ServiceError {
public:
    using ServiceError::ServiceError;
};

} // namespace hlv
