#pragma once

#include "catalog/CourseModel.h"

#include <QCoroTask>

#include <memory>

namespace hlv {

class CourseApi;
class SessionCheck;

// The catalog requests: the enrolled courses of a user, the contents of one course and the address of one
// lesson document. The first two check first that the session is still this device's; when another device
// took it over they fail with SessionKickedError and send no catalog request. Stateless: every operation
// copies what it needs, so it may outlive the repository object.
class CourseRepository {
public:
    // webBaseUrl: where site-relative course images live.
    CourseRepository(std::shared_ptr<CourseApi> courses, std::shared_ptr<SessionCheck> sessionCheck,
                     QString webBaseUrl);

    // Fails with SessionKickedError, a transport failure, or FormatError for an answer that is not JSON.
    QCoro::Task<QList<CourseSummary>> listCourses(QString userId);
    QCoro::Task<QList<Chapter>> loadCourseContent(QString courseId, QString userId);
    // The address to open for a document; falls back to the document's own link (trimmed, possibly empty)
    // when the service gives none. Never fails.
    QCoro::Task<QString> documentLink(QString userId, QString courseId, LessonDocument document);

private:
    std::shared_ptr<CourseApi> m_courses;
    std::shared_ptr<SessionCheck> m_sessionCheck;
    QString m_webBaseUrl;
};

} // namespace hlv
