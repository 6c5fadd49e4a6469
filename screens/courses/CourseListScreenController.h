#pragma once

#include "auth/AuthController.h"
#include "auth/UserSession.h"
#include "catalog/CourseFindIndex.h"
#include "catalog/CourseListController.h"
#include "player/VideoNotes.h"
#include "screens/courses/ContinueLearningModel.h"
#include "shell/Navigator.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <functional>
#include <optional>

namespace hlv {

// The state of the signed-in home screen: the enrolled courses (through its CourseListController), the
// "Tiếp tục học" row (a ContinueLearningModel), the screen's search index and whether its search dialog is
// showing. It keeps the index and the row in step with the course list, reads the row again whenever the
// screen comes back on top, turns a session taken over into `SessionKicked`, and carries out the header's
// and the cards' actions.
class CourseListScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's state is made by the shell")
    Q_PROPERTY(hlv::CourseListController* courses READ courses CONSTANT)
    Q_PROPERTY(hlv::CourseFindIndex* find READ find CONSTANT)
    Q_PROPERTY(hlv::ContinueLearningModel* continueLearning READ continueLearning CONSTANT)
    Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY searchOpenChanged)
    Q_PROPERTY(QString userName READ displayName CONSTANT)

public:
    // Started once after the screen's first frame; neither outcome is awaited.
    using UpdateChecks = std::function<void()>;

    // Without `continueLearning` the row stays empty.
    CourseListScreenController(UserSession session, CourseListController* courses, AuthController* auth,
                               Navigator* navigator, UpdateChecks updateChecks = {},
                               ContinueLearningModel* continueLearning = nullptr, QObject* parent = nullptr);

    CourseListController* courses() const { return m_courses; }
    // The student's notes, which the search finds beside the courses' contents.
    void setNotes(std::shared_ptr<NotesStore> store);
    ContinueLearningModel* continueLearning() const { return m_continue; }
    CourseFindIndex* find() const { return m_find; }
    bool searchOpen() const { return m_searchOpen; }
    const UserSession& session() const { return m_session; }
    QString displayName() const { return m_session.name; }

    // Grid geometry: the columns for an available width (436 per column, rounded up, at least one).
    Q_INVOKABLE static int columnsFor(qreal availableWidth);
    // The ring's fill for a watched ratio in percent, held within 0..1.
    Q_INVOKABLE static qreal ratioFraction(qint64 ratio);
    // "3/10 video", with " · Tạm dừng" for a paused course.
    Q_INVOKABLE static QString videoLine(qint64 watched, qint64 total, qint64 pause);
    // What a card shows besides its name, for screen readers: the watched ratio, the video line and the
    // hours ("Đã xem 30%, 3/10 video, 12+ giờ").
    Q_INVOKABLE static QString cardSummary(qint64 ratio, qint64 watched, qint64 total, qint64 pause,
                                           qint64 hours);
    // The header's greeting as styled text: "Xin chào: " and the name, escaped, in bold and `nameColor`.
    static QString greetingMarkup(const QString& name, const QColor& nameColor);
    Q_INVOKABLE QString greeting(const QColor& nameColor) const {
        return greetingMarkup(displayName(), nameColor);
    }

    // Events from the screen.
    Q_INVOKABLE void firstFrameShown();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openProfile();
    Q_INVOKABLE void openCourse(int row);
    // Opens the search unless it is showing already; true when the screen should show the dialog.
    Q_INVOKABLE bool openSearch();
    // The dialog's retry action: asks for the contents that are neither loading nor all present.
    Q_INVOKABLE void requestContents();
    // A result row was picked (its row in the index's results); the dialog closes next.
    Q_INVOKABLE void chooseResult(int row);
    // The dialog closed: with the picked entry, the course opens at it.
    Q_INVOKABLE void searchClosed();

signals:
    void searchOpenChanged();

private:
    void follow();
    void setSearchOpen(bool open);

    UserSession m_session;
    QPointer<CourseListController> m_courses;
    QPointer<AuthController> m_auth;
    QPointer<Navigator> m_navigator;
    UpdateChecks m_updateChecks;
    CourseFindIndex* m_find;
    std::shared_ptr<NotesStore> m_notes;
    ContinueLearningModel* m_continue;
    bool m_searchOpen = false;
    bool m_checksStarted = false;
    bool m_kickSent = false;
    std::optional<CourseFindEntry> m_chosen;
};

} // namespace hlv
