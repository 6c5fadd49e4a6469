#pragma once

#include "player/PlaybackPolicy.h"
#include "player/StreamResolver.h"
#include "player/VideoAccessCheck.h"

#include <QCoroTask>

#include <memory>

namespace hlv {

// What one player screen's playback session needs of the service: the access check and the stream
// resolution in one call, the location lookup, the two reports and the shared policy. No state of its own.
class PlaybackServices {
public:
    PlaybackServices(std::shared_ptr<StreamResolver> resolver, std::shared_ptr<VideoAccessCheck> access,
                     std::shared_ptr<const PlaybackPolicy> policy)
        : m_resolver(std::move(resolver)), m_access(std::move(access)), m_policy(std::move(policy)) {}
    virtual ~PlaybackServices() = default;

    // The access check first (a refusal stops before any web request), then the resolution.
    virtual QCoro::Task<StreamSource> openVideo(QString userId, QString courseId, QString videoId);
    virtual QCoro::Task<VideoLocation> locateVideo(QString videoId);
    virtual QCoro::Task<void> reportViewTime(QString id);
    virtual QCoro::Task<void> reportVideoEnded(QString courseId, QString videoId);

    const PlaybackPolicy& policy() const { return *m_policy; }

private:
    std::shared_ptr<StreamResolver> m_resolver;
    std::shared_ptr<VideoAccessCheck> m_access;
    std::shared_ptr<const PlaybackPolicy> m_policy;
};

} // namespace hlv
