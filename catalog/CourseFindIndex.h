#pragma once

#include "catalog/CourseContentController.h"
#include "catalog/CourseFind.h"
#include "catalog/CourseListController.h"

#include <QAbstractListModel>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace hlv {

// The results of the current query, best first, as rows for QML. A new list of results changes the rows in
// place (rows that stay the same are not touched) and adds or removes rows at the end, so a view keeps its
// delegates from one keystroke to the next instead of building them all again.
class CourseFindResultModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Search results belong to a CourseFindIndex")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "course", "chapter", "lesson", "video", "resource"
        TitleRole,
        SubtitleRole,
        CourseIdRole,
        ChapterIdRole, // "" where not set
        LessonIdRole,
        ItemIdRole,
        PreciseIdRole,  // item id, else lesson id, else chapter id, else course id
        CourseRole,     // the CourseSummary of the entry
        GroupRole,      // the heading of the group the row belongs to: "Ghi chú" for notes, else ""
        GroupStartRole, // the row is the first of a group with a heading (it shows the heading above it)
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_results.size()); }

    const QList<CourseFindEntry>& results() const { return m_results; }
    void setResults(QList<CourseFindEntry> results);
    static bool startsGroup(const QList<CourseFindEntry>& results, qsizetype row);

signals:
    void countChanged();
    // After every setResults, whether or not a row changed: a new list of results replaced the old one.
    void resultsReplaced();

private:
    QList<CourseFindEntry> m_results;
};

// The search of one screen: what the user typed (kept while the screen lives, so it survives closing the
// search dialog), the entries to search, whether more are on the way, and a problem to show. Notifies
// `changed` on every change of the query and on every update, and recomputes `results` each time.
class CourseFindIndex : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool queryIsBlank READ queryIsBlank NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY changed)
    Q_PROPERTY(hlv::CourseFindResultModel* results READ results CONSTANT)

public:
    explicit CourseFindIndex(QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    // The query folds to nothing: the dialog shows its hint rather than "no results".
    bool queryIsBlank() const { return normalizeForFind(m_query).isEmpty(); }
    const CourseFindEntries& entries() const { return m_entries; }
    int entryCount() const { return static_cast<int>(m_entries.size()); }
    bool loadingMore() const { return m_loadingMore; }
    const std::optional<QString>& message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }
    CourseFindResultModel* results() const { return m_results; }

    // Replaces the entries, the loading flag and the message, and notifies even when nothing changed.
    void update(CourseFindEntries entries, bool loadingMore = false,
                std::optional<QString> message = std::nullopt);

    // Fills the index from the current state of the course list: its courses with the contents loaded so
    // far (more to come while they load), or nothing with the failure's message.
    Q_INVOKABLE void showCourseList(hlv::CourseListController* controller);
    // The student's notes per course id, searched with the contents from the next fill on.
    void setNotes(QHash<QString, QList<CourseFindNote>> notes) { m_notes = std::move(notes); }
    const QHash<QString, QList<CourseFindNote>>& notes() const { return m_notes; }

    // Fills the index from one course and the state of its contents.
    void showCourseContent(const CourseContentController& controller, const CourseSummary& course);
    Q_INVOKABLE void showCourseContent(hlv::CourseContentController* controller,
                                       const hlv::CourseSummary& course);

    // A search that took longer than this runs the next query change after the pending events (the
    // keystrokes already queued merge into one search) instead of inside the keystroke; half a frame.
    void setSearchBudget(std::chrono::nanoseconds budget) { m_searchBudget = budget; }
    // A query change whose search was put after the pending events has not run yet.
    bool searchPending() const { return m_searchPending; }

signals:
    void changed();

private:
    void refreshResults();
    void scheduleSearch();

    QString m_query;
    CourseFindEntries m_entries;
    bool m_loadingMore = false;
    std::optional<QString> m_message;
    QHash<QString, QList<CourseFindNote>> m_notes;
    CourseFindResultModel* m_results;
    std::chrono::nanoseconds m_searchBudget = std::chrono::milliseconds(8);
    std::chrono::nanoseconds m_lastSearchCost{0};
    bool m_searchPending = false;
};

} // namespace hlv
