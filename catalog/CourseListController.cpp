/*
 * Loads the enrolled courses and, on request, their contents, as coroutines on top of the
 * repository. Every new state goes through publish, which stores it, updates the row model when
 * the list was replaced and then signals. Since answers may arrive late, two checks guard the
 * state: a generation counter for list requests, and the identity of the shared list object for
 * content requests.
 */
#include "catalog/CourseListController.h"

#include "catalog/CourseRepository.h"
#include "core/Log.h"
#include "net/Errors.h"

#include <QPointer>

#include <vector>

namespace hlv {

// The tasks below keep the repository alive themselves and test a QPointer after every suspension: a
// controller closed with its page while a request is under way simply drops the late result.

const QList<CourseSummary>& CourseListController::State::courseList() const {
    // Lets callers hold a valid reference even when no list is set, as in the Loading and Failed
    // states.
    static const QList<CourseSummary> none;
    return courses ? *courses : none;
}

CourseListController::CourseListController(std::shared_ptr<CourseRepository> repository, QObject* parent)
    : QObject(parent), m_repository(std::move(repository)), m_model(new CourseListModel(this)) {}

CourseListController::~CourseListController() = default;

void CourseListController::load(const QString& userId) {
    loadAsync(userId);
}
void CourseListController::refresh(const QString& userId) {
    refreshAsync(userId);
}
void CourseListController::loadContents(const QString& userId) {
    loadContentsAsync(userId);
}

// Not a coroutine itself: the Loading state, without courses or contents, is published before the
// request starts. refreshAsync skips this, so the old list stays visible until the answer arrives.
QCoro::Task<void> CourseListController::loadAsync(QString userId) {
    State loading;
    loading.status = Status::Loading;
    publish(std::move(loading));
    return fetch(std::move(userId));
}

QCoro::Task<void> CourseListController::refreshAsync(QString userId) {
    return fetch(std::move(userId));
}

QCoro::Task<void> CourseListController::fetch(QString userId) {
    // Only the latest load or refresh may publish its result.
    const quint64 generation = ++m_fetchGeneration;
    // Taken before the first suspension, because members may not be touched afterwards until this
    // pointer has been tested.
    const QPointer<CourseListController> self(this);
    const std::shared_ptr<CourseRepository> repository = m_repository;
    State next;
    try {
        QCoro::Task<QList<CourseSummary>> request = repository->listCourses(userId);
        QList<CourseSummary> courses = co_await request;
        next.status = Status::Loaded;
        // A new object even when the courses are equal, so publish resets the model and a content
        // load started on the older list discards its results.
        next.courses = std::make_shared<const QList<CourseSummary>>(std::move(courses));
    } catch (const SessionKickedError& error) {
        next.status = Status::SessionEnded;
        next.message = error.message();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("CourseListController: loading the courses failed: "), error);
        next.status = Status::Failed;
        next.message = failureText(error);
    }
    // The pointer is tested first, since reading m_fetchGeneration needs a live controller. If a
    // load has generation 1 and a refresh then takes 2, the load's answer or error is dropped
    // whichever comes back first.
    if (!self || generation != m_fetchGeneration)
        co_return;
    publish(std::move(next));
}

QCoro::Task<void> CourseListController::loadContentsAsync(QString userId) {
    // Contents need a loaded list, and a second call during a running content load is ignored.
    if (m_state.status != Status::Loaded || m_state.contentStatus == ContentStatus::Loading)
        co_return;
    // Holding the list keeps its address from being reused, which makes the later pointer
    // comparison reliable.
    const CourseList startList = m_state.courses;
    // Only courses without contents are requested, so calling again after a partial failure
    // fetches just the ones that failed.
    QStringList missing;
    for (const CourseSummary& course : *startList)
        if (!m_state.contents.contains(course.id))
            missing.append(course.id);

    State next = m_state;
    next.contentMessage.reset();
    if (missing.isEmpty()) {
        next.contentStatus = ContentStatus::Ready;
        publish(std::move(next));
        co_return;
    }
    next.contentStatus = ContentStatus::Loading;
    publish(std::move(next));

    const QPointer<CourseListController> self(this);
    const std::shared_ptr<CourseRepository> repository = m_repository;
    // Tasks start running when created, so every request is under way before the first is awaited.
    std::vector<QCoro::Task<QList<Chapter>>> requests;
    requests.reserve(static_cast<std::size_t>(missing.size()));
    for (const QString& courseId : missing)
        requests.push_back(repository->loadCourseContent(courseId, userId));

    // Shares its index with requests and missing; an empty slot marks a request that failed.
    std::vector<std::optional<QList<Chapter>>> results(requests.size());
    std::optional<QString> kicked;
    int failed = 0;
    // Each error is caught inside the loop, so one failing course does not cost the contents of
    // the others.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        try {
            QList<Chapter> chapters = co_await requests[i];
            results[i] = std::move(chapters);
        } catch (const SessionKickedError& error) {
            if (!kicked)
                kicked = error.message();
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("CourseListController: loading the contents of course %1 failed: ")
                             .arg(missing[static_cast<qsizetype>(i)]),
                         error);
            ++failed;
        }
    }
    if (!self)
        co_return;
    // Checked before the list comparison: an ended session replaces the whole state even if the
    // list was reloaded meanwhile.
    if (kicked) {
        State ended;
        ended.status = Status::SessionEnded;
        ended.message = *kicked;
        publish(std::move(ended));
        co_return;
    }
    // A reload meanwhile replaced the list these contents belong to.
    if (m_state.status != Status::Loaded || m_state.courses != startList)
        co_return;

    State done = m_state;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i])
            done.contents.insert(missing[static_cast<qsizetype>(i)], *results[i]);
    // If 2 of 5 requests fail, the 3 others are still stored and the message names 2.
    if (failed > 0) {
        done.contentStatus = ContentStatus::Failure;
        done.contentMessage = QStringLiteral("Chưa tải được nội dung của %1 khóa học.").arg(failed);
    } else {
        done.contentStatus = ContentStatus::Ready;
        done.contentMessage.reset();
    }
    publish(std::move(done));
}

void CourseListController::publish(State state) {
    // Compared before the move overwrites m_state. Pointers are enough: content updates carry the
    // same list object and leave the rows alone, and the model is up to date before stateChanged
    // goes out.
    const bool listChanged = state.courses != m_state.courses;
    m_state = std::move(state);
    if (listChanged)
        m_model->setCourses(m_state.courseList());
    emit stateChanged();
}

} // namespace hlv
