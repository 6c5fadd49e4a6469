#pragma once

#include "net/ApiClient.h"
#include "player/StreamSource.h"

#include <QCoroTask>

#include <memory>

namespace hlv {

// Whether the account may watch a video now: account lock, course pause, the video's validity for the
// account and the remaining views, asked one after the other. Stateless.
class VideoAccessCheck {
public:
    VideoAccessCheck(std::shared_ptr<CourseApi> courses, std::shared_ptr<UserApi> users)
        : m_courses(std::move(courses)), m_users(std::move(users)) {}

    // Completes when playback is allowed; fails with PrePlayBlockedError on a refusal, and with the
    // request's own failure (transport, FormatError) when an answer cannot be had or read.
    QCoro::Task<void> check(QString courseId, QString userId, QString videoId);
    // The video's name; failures are passed on.
    QCoro::Task<VideoLocation> locate(QString videoId);

private:
    std::shared_ptr<CourseApi> m_courses;
    std::shared_ptr<UserApi> m_users;
};

// The answers of the four access requests, already read as whole numbers.
struct AccessAnswers {
    qint64 lockFlag = 0;
    qint64 pauseFlag = 0;
    qint64 validity = -1;
    qint64 views = 0;
};

// Throws PrePlayBlockedError for the first refusal that applies, in the fixed order; returns when allowed.
void decideAccess(const AccessAnswers& answers);

} // namespace hlv
