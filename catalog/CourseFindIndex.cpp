/*
 * Runs the search of one screen and turns its hits into list rows. showCourseList and
 * showCourseContent translate a controller's state into entries and pass them to update, which
 * searches at once. A new query arrives through setQuery and either searches at once or queues a
 * single call, depending on how long the previous search took. Both ways end in refreshResults,
 * which hands the hits to the model's setResults and measures the time for the next decision.
 */
#include "catalog/CourseFindIndex.h"

#include "catalog/CourseContentController.h"
#include "catalog/CourseListController.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

namespace hlv {

int CourseFindResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_results.size());
}

QVariant CourseFindResultModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CourseFindEntry& e = m_results.at(index.row());
    const CourseFindLocation& l = e.location;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return e.title;
    case KindRole:
        return courseFindKindName(e.kind);
    case SubtitleRole:
        return e.subtitle;
    case CourseIdRole:
        return l.courseId;
    case ChapterIdRole:
        return l.chapterId.value_or(QString());
    case LessonIdRole:
        return l.lessonId.value_or(QString());
    case ItemIdRole:
        return l.itemId.value_or(QString());
    // The most specific id that is set wins, with a note's own id ahead of all others. A location
    // with a course and a lesson id but no item or note id gives the lesson id.
    case PreciseIdRole:
        return l.noteId      ? *l.noteId
               : l.itemId    ? *l.itemId
               : l.lessonId  ? *l.lessonId
               : l.chapterId ? *l.chapterId
                             : l.courseId;
    case CourseRole:
        return QVariant::fromValue(e.course);
    case GroupRole:
        return e.kind == CourseFindKind::note ? QStringLiteral("Ghi chú") : QString();
    case GroupStartRole:
        return startsGroup(m_results, index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> CourseFindResultModel::roleNames() const {
    return {{KindRole, "kind"},         {TitleRole, "title"},          {SubtitleRole, "subtitle"},
            {CourseIdRole, "courseId"}, {ChapterIdRole, "chapterId"},  {LessonIdRole, "lessonId"},
            {ItemIdRole, "itemId"},     {PreciseIdRole, "preciseId"},  {CourseRole, "course"},
            {GroupRole, "group"},       {GroupStartRole, "groupStart"}};
}

bool CourseFindResultModel::startsGroup(const QList<CourseFindEntry>& results, qsizetype row) {
    // Notes come last, after every other kind: the first of them starts their group.
    return results.at(row).kind == CourseFindKind::note &&
           (row == 0 || results.at(row - 1).kind != CourseFindKind::note);
}

namespace {

// Compares the fields that data() serves. A field left out here would still be stored by
// setResults, but a change in it alone would send no dataChanged, so a new role needs its field
// added.
bool sameRow(const CourseFindEntry& a, const CourseFindEntry& b) {
    return a.kind == b.kind && a.location == b.location && a.title == b.title && a.subtitle == b.subtitle &&
           a.course == b.course;
}

} // namespace

// Works in three steps: cut the surplus, overwrite the common rows, append the rest. Going from 5
// rows to 3 removes rows 3 to 4 and compares rows 0 to 2; going from 3 to 5 compares rows 0 to 2
// and inserts rows 3 to 4.
void CourseFindResultModel::setResults(QList<CourseFindEntry> results) {
    const qsizetype oldCount = m_results.size();
    const qsizetype newCount = results.size();
    if (newCount < oldCount) {
        beginRemoveRows({}, static_cast<int>(newCount), static_cast<int>(oldCount - 1));
        m_results.resize(newCount);
        endRemoveRows();
    }
    // The rows both lists have: replaced in place, with one change notice over those that show differently.
    const qsizetype common = std::min(oldCount, newCount);
    // -1 means that no differing row was found. One range runs from the first to the last of them,
    // so changes in rows 1 and 4 also announce rows 2 and 3.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype row = 0; row < common; ++row) {
        const bool same = sameRow(m_results.at(row), results.at(row)) &&
                          startsGroup(m_results, row) == startsGroup(results, row);
        m_results[row] = results.at(row);
        if (same)
            continue;
        if (first < 0)
            first = row;
        last = row;
    }
    if (first >= 0)
        emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
    if (newCount > oldCount) {
        beginInsertRows({}, static_cast<int>(oldCount), static_cast<int>(newCount - 1));
        m_results.append(results.mid(oldCount));
        endInsertRows();
    }
    // Sent after the row notices, when count() already gives the new number.
    if (newCount != oldCount)
        emit countChanged();
    emit resultsReplaced();
}

CourseFindIndex::CourseFindIndex(QObject* parent)
    : QObject(parent), m_results(new CourseFindResultModel(this)) {}

void CourseFindIndex::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    // With the default budget of 8 ms, a previous search of 12 ms defers this one and one of 3 ms
    // does not. When deferred, `changed` goes out while the model still holds the hits of the
    // former query.
    if (m_lastSearchCost > m_searchBudget)
        scheduleSearch();
    else
        refreshResults();
    emit changed();
}

void CourseFindIndex::update(CourseFindEntries entries, bool loadingMore, std::optional<QString> message) {
    m_entries = std::move(entries);
    m_loadingMore = loadingMore;
    m_message = std::move(message);
    refreshResults();
    emit changed();
}

void CourseFindIndex::refreshResults() {
    // Cleared first, so a call still waiting in the event queue finds nothing to do once update
    // has searched in its place.
    m_searchPending = false;
    QElapsedTimer timer;
    timer.start();
    // The timer also covers setResults, so the work that directly connected views do on the row
    // notices counts towards the cost.
    m_results->setResults(search(m_entries, m_query));
    m_lastSearchCost = std::chrono::nanoseconds(timer.nsecsElapsed());
}

// Further query changes while a call waits add no second one: the search reads m_query when it
// runs, so it uses the latest text.
void CourseFindIndex::scheduleSearch() {
    if (m_searchPending)
        return;
    m_searchPending = true;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<CourseFindIndex>(this)] {
            if (self && self->m_searchPending)
                self->refreshResults();
        },
        Qt::QueuedConnection);
}

void CourseFindIndex::showCourseList(CourseListController* controller) {
    if (!controller)
        return;
    const CourseListController::State& state = controller->state();
    using Status = CourseListController::Status;
    switch (state.status) {
    case Status::Initial:
    case Status::Loading:
        // Drops the former entries, so no hits of an older list remain while the new one loads.
        update({}, true);
        break;
    case Status::Loaded:
        update(buildEntries(state.courseList(), state.contents, m_notes),
               state.contentStatus == CourseListController::ContentStatus::Loading, state.contentMessage);
        break;
    case Status::Failed:
    case Status::SessionEnded:
        update({}, false, state.message);
        break;
    }
}

// The course itself stays searchable while its contents load or after they failed; chapters and
// notes join only once they are loaded.
void CourseFindIndex::showCourseContent(const CourseContentController& controller,
                                        const CourseSummary& course) {
    const CourseContentController::State& state = controller.state();
    using Status = CourseContentController::Status;
    switch (state.status) {
    case Status::Initial:
    case Status::Loading:
        update(buildEntries({course}), true);
        break;
    case Status::Loaded:
        update(buildEntries({course}, {{course.id, state.chapters}}, m_notes));
        break;
    case Status::Failed:
        update(buildEntries({course}), false, state.message);
        break;
    }
}

void CourseFindIndex::showCourseContent(CourseContentController* controller, const CourseSummary& course) {
    if (controller)
        showCourseContent(*controller, course);
}

} // namespace hlv
