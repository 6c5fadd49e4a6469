/*
 * Loads one course's chapters in a coroutine and publishes each step as a complete state, mirrored
 * into the chapter model. A newer load or the controller's destruction makes an older result void.
 */
#include "catalog/CourseContentController.h"

#include "catalog/CourseRepository.h"
#include "core/Log.h"
#include "net/Errors.h"

#include <QPointer>

namespace hlv {

CourseContentController::CourseContentController(std::shared_ptr<CourseRepository> repository,
                                                 QObject* parent)
    : QObject(parent), m_repository(std::move(repository)), m_model(new ChapterListModel(this)) {}

CourseContentController::~CourseContentController() = default;

void CourseContentController::load(const QString& courseId, const QString& userId) {
    loadAsync(courseId, userId);
}

void CourseContentController::retry() {
    // Repeats the last load with its remembered ids, or does nothing when the state does not allow
    // a retry.
    if (canRetry())
        loadAsync(m_courseId, m_userId);
}

QCoro::Task<void> CourseContentController::loadAsync(QString courseId, QString userId) {
    // A controller closed with its page, or loaded again meanwhile, drops the late result.
    const quint64 generation = ++m_generation;
    m_courseId = courseId;
    m_userId = userId;
    const QPointer<CourseContentController> self(this);
    // The local copy keeps the repository alive across the wait even if the controller is
    // destroyed.
    const std::shared_ptr<CourseRepository> repository = m_repository;
    State loading;
    loading.status = Status::Loading;
    publish(std::move(loading));

    State next;
    try {
        QCoro::Task<QList<Chapter>> request = repository->loadCourseContent(courseId, userId);
        QList<Chapter> chapters = co_await request;
        next.status = Status::Loaded;
        next.chapters = std::move(chapters);
    } catch (const SessionKickedError& error) {
        next.status = Status::Failed;
        next.message = error.message();
        next.sessionEnded = true;
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("CourseContentController: loading course %1 failed: ").arg(courseId),
                     error);
        next.status = Status::Failed;
        next.message = failureText(error);
    }
    // `self` must be tested first, since m_generation belongs to an object that may be gone.
    if (!self || generation != m_generation)
        co_return;
    publish(std::move(next));
}

void CourseContentController::publish(State state) {
    m_state = std::move(state);
    // Rows are updated before the signal; a Loading or Failed state has no chapters and so empties
    // them.
    m_model->setChapters(m_state.chapters);
    emit stateChanged();
}

} // namespace hlv
