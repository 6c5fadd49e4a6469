/*
 * Forwards a session's requests to the access check and the stream resolver, as coroutines that
 * hold their own shared pointers and take their strings by value, so a call under way does not
 * depend on this object or the caller's arguments.
 */
#include "player/PlaybackServices.h"

namespace hlv {

QCoro::Task<StreamSource> PlaybackServices::openVideo(QString userId, QString courseId, QString videoId) {
    const std::shared_ptr<VideoAccessCheck> access = m_access;
    const std::shared_ptr<StreamResolver> resolver = m_resolver;
    // An exception here leaves the coroutine before resolve() is reached. The ids go in another
    // order than openVideo() takes them.
    co_await access->check(courseId, userId, videoId);
    co_return co_await resolver->resolve(courseId, videoId);
}

QCoro::Task<VideoLocation> PlaybackServices::locateVideo(QString videoId) {
    const std::shared_ptr<VideoAccessCheck> access = m_access;
    co_return co_await access->locate(videoId);
}

QCoro::Task<void> PlaybackServices::reportViewTime(QString id) {
    const std::shared_ptr<StreamResolver> resolver = m_resolver;
    co_await resolver->reportViewTime(id);
}

QCoro::Task<void> PlaybackServices::reportVideoEnded(QString courseId, QString videoId) {
    const std::shared_ptr<StreamResolver> resolver = m_resolver;
    co_await resolver->reportVideoEnded(courseId, videoId);
}

} // namespace hlv
