/*
 * Decides whether an account may play a video: check collects four service answers, reduces each
 * to a number and hands them to decideAccess, which returns silently or throws the refusal. locate
 * is a separate lookup of the video's name. Both coroutines copy the shared clients they need
 * before their first co_await and do not touch the object after it.
 */
#include "player/VideoAccessCheck.h"

#include "net/JsonReaders.h"

namespace hlv {

// The first matching rule wins, so the order sets which reason the student sees: a locked account
// with no views left is told about the lock.
void decideAccess(const AccessAnswers& a) {
    if (a.lockFlag == 1)
        throw PrePlayBlockedError(PrePlayBlockReason::accountLocked,
                                  QStringLiteral("Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại."));
    if (a.pauseFlag == 1)
        throw PrePlayBlockedError(
            PrePlayBlockReason::coursePaused,
            QStringLiteral("Khóa học đang tạm dừng cập nhật nội dung. Vui lòng quay lại sau."));
    if (a.validity == 0)
        throw PrePlayBlockedError(PrePlayBlockReason::notEnrolled,
                                  QStringLiteral("Bạn chưa đăng ký khóa học này hoặc không có quyền xem."));
    if (a.validity == 2)
        throw PrePlayBlockedError(
            PrePlayBlockReason::invalidVideo,
            QStringLiteral("Video không thuộc khóa học. Vui lòng chọn lại từ danh sách bài."));
    // Must follow the tests for 0 and 2, which have their own messages. It catches every other
    // value, such as the -1 check uses as its fallback.
    if (a.validity != 1)
        throw PrePlayBlockedError(PrePlayBlockReason::invalidVideo,
                                  QStringLiteral("Không xác thực được video. Thử lại sau."));
    if (a.views <= 0)
        throw PrePlayBlockedError(PrePlayBlockReason::zeroViews,
                                  QStringLiteral("Bạn đã hết lượt xem khóa học này."));
}

QCoro::Task<void> VideoAccessCheck::check(QString courseId, QString userId, QString videoId) {
    const std::shared_ptr<CourseApi> courses = m_courses;
    const std::shared_ptr<UserApi> users = m_users;

    // All four answers first, then their reading.
    const QString statusText = co_await users->status(userId);
    const QString pauseText = co_await courses->checkPause(courseId);
    const QString validityText = co_await courses->videoInvalid(userId, courseId, videoId);
    const QString viewsText = co_await courses->course(courseId, userId);
    const QJsonObject status = decodeJsonObject(statusText);
    const QJsonObject pause = decodeJsonObject(pauseText);
    const QJsonObject validity = decodeJsonObject(validityText);
    const QJsonObject views = decodeJsonObject(viewsText);

    AccessAnswers answers;

    // The last argument is the fallback. For the lock and pause flags 0 refuses nothing, while -1
    // for the validity and 0 for the views make decideAccess refuse.
    answers.lockFlag = readInt(lookup(status, QStringLiteral("isLock"), QStringLiteral("IsLock")), 0);
    answers.pauseFlag = readInt(lookup(pause, QStringLiteral("Pause"), QStringLiteral("pause")), 0);
    answers.validity = readInt(lookup(validity, QStringLiteral("result"), QStringLiteral("Result")), -1);
    answers.views = readInt(lookup(views, QStringLiteral("Views"), QStringLiteral("views")), 0);
    decideAccess(answers);
}

QCoro::Task<VideoLocation> VideoAccessCheck::locate(QString videoId) {
    const std::shared_ptr<CourseApi> courses = m_courses;
    const QJsonObject answer = decodeJsonObject(co_await courses->videoLocation(videoId));
    co_return VideoLocation{
        readText(lookup(answer, QStringLiteral("nameVideo"), QStringLiteral("NameVideo")))};
}

} // namespace hlv
