#pragma once

#include "catalog/CatalogModels.h"
#include "catalog/CourseModel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hlv {

class CourseRepository;

// The enrolled courses of the course list screen, plus the course contents its search needs. Publishes one
// immutable state at a time; QML reads it through the properties (all notified by stateChanged) and the
// course rows through `courses`.
class CourseListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Course list controllers are made by the shell")
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(hlv::CourseListModel* courses READ courses CONSTANT)
    Q_PROPERTY(ContentStatus contentStatus READ contentStatus NOTIFY stateChanged)
    Q_PROPERTY(QString contentMessage READ contentMessage NOTIFY stateChanged)

public:
    enum class Status { Initial, Loading, Loaded, Failed, SessionEnded };
    Q_ENUM(Status)
    // How far the contents of the courses are loaded (for the search): not asked for yet, loading, all
    // present, or the last load missed at least one course.
    enum class ContentStatus { Idle, Loading, Ready, Failure };
    Q_ENUM(ContentStatus)

    using CourseList = std::shared_ptr<const QList<CourseSummary>>;
    using Contents = QHash<QString, QList<Chapter>>;

    struct State {
        Status status = Status::Initial;
        // Loaded: the course list (never null then). A new list is a new object, so a content load can tell
        // whether the list it started from is still the current one.
        CourseList courses;
        Contents contents; // by course id: the courses whose contents were fetched
        ContentStatus contentStatus = ContentStatus::Idle;
        std::optional<QString> contentMessage;
        QString message; // Failed and SessionEnded

        const QList<CourseSummary>& courseList() const;
    };

    explicit CourseListController(std::shared_ptr<CourseRepository> repository, QObject* parent = nullptr);
    ~CourseListController() override;

    const State& state() const { return m_state; }
    Status status() const { return m_state.status; }
    QString message() const { return m_state.message; }
    CourseListModel* courses() const { return m_model; }
    ContentStatus contentStatus() const { return m_state.contentStatus; }
    QString contentMessage() const { return m_state.contentMessage.value_or(QString()); }

    // Events. Each runs in the background; the Async forms finish when the event has been handled.
    Q_INVOKABLE void load(const QString& userId);
    Q_INVOKABLE void refresh(const QString& userId);
    Q_INVOKABLE void loadContents(const QString& userId);

    QCoro::Task<void> loadAsync(QString userId);
    QCoro::Task<void> refreshAsync(QString userId);
    QCoro::Task<void> loadContentsAsync(QString userId);

signals:
    void stateChanged();

private:
    QCoro::Task<void> fetch(QString userId);
    void publish(State state);

    std::shared_ptr<CourseRepository> m_repository;
    CourseListModel* m_model;
    State m_state;
    quint64 m_fetchGeneration = 0;
};

using CourseFindIndexStatus = CourseListController::ContentStatus;

} // namespace hlv
