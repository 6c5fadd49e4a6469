#pragma once

#include "catalog/CatalogModels.h"
#include "catalog/CourseModel.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace hlv {

class CourseRepository;

// The chapters of one course, for the course detail screen and the player's table of contents. Loaded once
// per page; QML reads the state through the properties (notified by stateChanged) and the chapter rows
// through `chapters`.
class CourseContentController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Course content controllers are made by the shell")
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool sessionEnded READ sessionEnded NOTIFY stateChanged)
    Q_PROPERTY(hlv::ChapterListModel* chapters READ chapters CONSTANT)

public:
    enum class Status { Initial, Loading, Loaded, Failed };
    Q_ENUM(Status)

    struct State {
        Status status = Status::Initial;
        QList<Chapter> chapters;   // Loaded
        QString message;           // Failed
        bool sessionEnded = false; // Failed because another device took the session over
    };

    explicit CourseContentController(std::shared_ptr<CourseRepository> repository, QObject* parent = nullptr);
    ~CourseContentController() override;

    const State& state() const { return m_state; }
    Status status() const { return m_state.status; }
    QString message() const { return m_state.message; }
    bool sessionEnded() const { return m_state.sessionEnded; }
    ChapterListModel* chapters() const { return m_model; }

    // Runs in the background; loadAsync finishes when the chapters (or the failure) are published.
    Q_INVOKABLE void load(const QString& courseId, const QString& userId);
    QCoro::Task<void> loadAsync(QString courseId, QString userId);
    // After a failure (not an ended session): the same course loaded again.
    bool canRetry() const {
        return m_state.status == Status::Failed && !m_state.sessionEnded && !m_courseId.isEmpty();
    }
    Q_INVOKABLE void retry();

signals:
    void stateChanged();

private:
    void publish(State state);

    std::shared_ptr<CourseRepository> m_repository;
    ChapterListModel* m_model;
    State m_state;
    quint64 m_generation = 0;
    QString m_courseId;
    QString m_userId;
};

} // namespace hlv
