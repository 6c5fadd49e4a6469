/*
 * Presents courses and chapters to QML as flat lists, one row per value. A view learns the role
 * names from the model, asks for the number of rows and then reads single fields by role. New
 * content replaces the old list inside a model reset, which makes attached views read everything
 * again.
 */
#include "catalog/CatalogModels.h"

namespace hlv {

int CourseListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows have no children; only the invalid root index has
    // the list beneath it.
    return parent.isValid() ? 0 : static_cast<int>(m_courses.size());
}

QVariant CourseListModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of another model, rows out of range and those with a
    // parent, so at() below gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CourseSummary& c = m_courses.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return c.name;
    case IdRole:
        return c.id;
    case DescriptionRole:
        return c.description;
    case AvatarUrlRole:
        return c.avatarUrl;
    case TrainerNameRole:
        return c.trainerName;
    case VideoWatchedRole:
        return c.videoWatched;
    case TotalVideoRole:
        return c.totalVideo;
    case RatioRole:
        return c.ratio;
    case PauseRole:
        return c.pause;
    case DurationRole:
        return c.duration;
    case ViewRole:
        return c.view;
    case ViewsRole:
        return c.views;
    case CourseRole:
        return QVariant::fromValue(c);
    default:
        return {};
    }
}

// QML delegates reach a role by the name given here, so a new role needs an entry both here and in
// data().
QHash<int, QByteArray> CourseListModel::roleNames() const {
    return {{IdRole, "courseId"},
            {NameRole, "name"},
            {DescriptionRole, "description"},
            {AvatarUrlRole, "avatarUrl"},
            {TrainerNameRole, "trainerName"},
            {VideoWatchedRole, "videoWatched"},
            {TotalVideoRole, "totalVideo"},
            {RatioRole, "ratio"},
            {PauseRole, "pause"},
            {DurationRole, "duration"},
            {ViewRole, "view"},
            {ViewsRole, "views"},
            {CourseRole, "course"}};
}

void CourseListModel::setCourses(const QList<CourseSummary>& courses) {
    // Compared before the assignment, which would make the sizes equal. Replacing 3 courses by 3
    // others resets the rows but leaves countChanged unsent; going from 3 to 0 sends it.
    const bool countChanges = courses.size() != m_courses.size();
    beginResetModel();
    m_courses = courses;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

int ChapterListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_chapters.size());
}

QVariant ChapterListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Chapter& c = m_chapters.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return c.name;
    case IdRole:
        return c.id;
    case CourseIdRole:
        return c.courseId;
    case DescriptionRole:
        return c.description;
    case DurationRole:
        return c.duration;
    case LessonsRole:
        // Hands out the lessons as a list of values inside the row, so nested views need no model
        // of their own.
        return c.lessonValues();
    case ChapterRole:
        return QVariant::fromValue(c);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChapterListModel::roleNames() const {
    return {{IdRole, "chapterId"},      {CourseIdRole, "courseId"},
            {NameRole, "name"},         {DescriptionRole, "description"},
            {DurationRole, "duration"}, {LessonsRole, "lessons"},
            {ChapterRole, "chapter"}};
}

void ChapterListModel::setChapters(const QList<Chapter>& chapters) {
    const bool countChanges = chapters.size() != m_chapters.size();
    beginResetModel();
    m_chapters = chapters;
    endResetModel();
    // Sent after the reset has ended, so a listener reading count gets the new size.
    if (countChanges)
        emit countChanged();
}

} // namespace hlv
