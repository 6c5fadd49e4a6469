/*
 * Each operation is a coroutine that sends one request through CourseApi and hands the answer's
 * body to the JSON readers. listCourses and loadCourseContent await the session check before they
 * create the request, so a failed check leaves as an exception and nothing is sent. documentLink
 * asks for no check and turns a failure into the document's own link.
 */
#include "catalog/CourseRepository.h"

#include "auth/SessionCheck.h"
#include "core/Log.h"
#include "net/ApiClient.h"
#include "net/JsonReaders.h"

namespace hlv {

// Every co_await below awaits a task held in a named variable (GCC 12 mishandles temporaries with
// destructors inside a co_await expression).

CourseRepository::CourseRepository(std::shared_ptr<CourseApi> courses,
                                   std::shared_ptr<SessionCheck> sessionCheck, QString webBaseUrl)
    : m_courses(std::move(courses)),
      m_sessionCheck(std::move(sessionCheck)),
      m_webBaseUrl(std::move(webBaseUrl)) {}

QCoro::Task<QList<CourseSummary>> CourseRepository::listCourses(QString userId) {
    // From the first co_await on, only the parameters and these locals are used, because the
    // repository may be gone when the coroutine resumes. The copied pointers keep both services
    // alive until then.
    const std::shared_ptr<CourseApi> courses = m_courses;
    const std::shared_ptr<SessionCheck> sessionCheck = m_sessionCheck;
    const QString webBaseUrl = m_webBaseUrl;
    QCoro::Task<void> check = sessionCheck->checkSession();
    co_await check;
    QCoro::Task<QString> request = courses->userCourses(userId);
    const QString body = co_await request;
    co_return readCourseList(body, webBaseUrl);
}

QCoro::Task<QList<Chapter>> CourseRepository::loadCourseContent(QString courseId, QString userId) {
    const std::shared_ptr<CourseApi> courses = m_courses;
    const std::shared_ptr<SessionCheck> sessionCheck = m_sessionCheck;
    QCoro::Task<void> check = sessionCheck->checkSession();
    co_await check;
    QCoro::Task<QString> request = courses->detail(courseId, userId);
    const QString body = co_await request;
    co_return readChapterList(body);
}

QCoro::Task<QString> CourseRepository::documentLink(QString userId, QString courseId,
                                                    LessonDocument document) {
    const std::shared_ptr<CourseApi> courses = m_courses;
    // The request and the decoding share one try block, so an exception from either is logged and
    // leads to the fallback at the end.
    try {
        QCoro::Task<QString> request = courses->resources(userId, courseId, document.id);
        const QString body = co_await request;
        const QString link = readText(decodeJsonObject(body).value(QStringLiteral("link"))).trimmed();
        // A link that is blank after trimming raises no exception; it simply falls through to the
        // document's own link.
        if (!link.isEmpty())
            co_return link;
    } catch (const std::exception& error) {
        log::failure(
            QStringLiteral("CourseRepository: no document address from the service, using the document's "
                           "own link: "),
            error);
    }
    co_return document.link.trimmed();
}

} // namespace hlv
