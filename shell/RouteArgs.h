#pragma once

#include "auth/UserSession.h"
#include "catalog/CourseFind.h"
#include "catalog/CourseModel.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace hlv {

// The named routes of the navigator besides the root ("/").
namespace routes {
inline const QString profile = QStringLiteral("/profile");
inline const QString courseDetail = QStringLiteral("/course-detail");
inline const QString lessonVideos = QStringLiteral("/lesson-videos");
inline const QString forgetPassword = QStringLiteral("/forget-password");
inline const QString player = QStringLiteral("/player");
inline const QString courseNotes = QStringLiteral("/course-notes");
} // namespace routes

// The argument records the screens push their routes with (carried as QVariant).
struct ProfileRouteArgs {
    UserSession session;
};

struct CourseDetailRouteArgs {
    UserSession session;
    CourseSummary course;
    // The search hit to reveal on arrival.
    std::optional<CourseFindLocation> target;
};

struct LessonVideosRouteArgs {
    UserSession session;
    CourseSummary course;
    Lesson lesson;
    // The id of a video or document of the lesson to reveal on arrival.
    std::optional<QString> target;
};

struct PlayerRouteArgs {
    QString userId;
    QString courseId;
    QString videoId;
    QString videoTitle;
    // The course's name, shown to the desktop's media controls as the album (may be empty).
    QString courseName;
    // A moment to go to once the video has opened (a note's time), through the seek policy; 0 for none.
    qint64 startAtMs = 0;
    // The lesson of the video, for the list of videos to continue (may be empty).
    QString lessonId;
    QString lessonName;
    // Back from the mini player: the route shows the player that plays there, not a new one.
    bool fromMiniPlayer = false;
};

struct CourseNotesRouteArgs {
    UserSession session;
    CourseSummary course;
};

} // namespace hlv

Q_DECLARE_METATYPE(hlv::ProfileRouteArgs)
Q_DECLARE_METATYPE(hlv::CourseDetailRouteArgs)
Q_DECLARE_METATYPE(hlv::LessonVideosRouteArgs)
Q_DECLARE_METATYPE(hlv::PlayerRouteArgs)
Q_DECLARE_METATYPE(hlv::CourseNotesRouteArgs)
