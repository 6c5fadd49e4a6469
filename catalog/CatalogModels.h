#pragma once

#include "catalog/CourseModel.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace hlv {

// The enrolled courses as rows for QML; replaced as a whole with each new list.
class CourseListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Course lists belong to a CourseListController")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DescriptionRole,
        AvatarUrlRole,
        TrainerNameRole,
        VideoWatchedRole,
        TotalVideoRole,
        RatioRole,
        PauseRole,
        DurationRole,
        ViewRole,
        ViewsRole,
        CourseRole, // the whole CourseSummary
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_courses.size()); }

    void setCourses(const QList<CourseSummary>& courses);
    const QList<CourseSummary>& courses() const { return m_courses; }

signals:
    void countChanged();

private:
    QList<CourseSummary> m_courses;
};

// The chapters of one course as rows for QML; each row also carries its lessons (with their videos and
// documents) as a list of values.
class ChapterListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Chapter lists belong to a CourseContentController")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        CourseIdRole,
        NameRole,
        DescriptionRole,
        DurationRole,
        LessonsRole,
        ChapterRole, // the whole Chapter
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_chapters.size()); }

    void setChapters(const QList<Chapter>& chapters);
    const QList<Chapter>& chapters() const { return m_chapters; }

signals:
    void countChanged();

private:
    QList<Chapter> m_chapters;
};

} // namespace hlv
