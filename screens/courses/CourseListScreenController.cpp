/*
 * Drives the home screen by sending each change of the course list's state, and each change of
 * this user's notes, through follow(), which updates the search index and the continue-learning
 * row and reports an ended session. The screen's actions go on to the course list, the navigator
 * or the auth controller through guarded pointers that are tested first, so an action does nothing
 * once its target is gone. A search runs openSearch(), then chooseResult() if a row is picked,
 * then searchClosed(). The pick has to come before the close, because the close consumes it.
 */
#include "screens/courses/CourseListScreenController.h"

#include "shell/RouteArgs.h"

#include <algorithm>
#include <cmath>

namespace hlv {

// The fallback row reads m_session because `session` has already been moved from; this relies on
// m_session being declared before m_continue.
CourseListScreenController::CourseListScreenController(UserSession session, CourseListController* courses,
                                                       AuthController* auth, Navigator* navigator,
                                                       UpdateChecks updateChecks,
                                                       ContinueLearningModel* continueLearning,
                                                       QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_courses(courses),
      m_auth(auth),
      m_navigator(navigator),
      m_updateChecks(std::move(updateChecks)),
      m_find(new CourseFindIndex(this)),
      m_continue(continueLearning ? continueLearning
                                  : new ContinueLearningModel(m_session.idUser, {}, {}, navigator)) {
    // m_continue is a raw pointer, so the model must live as long as this controller; parenting
    // ensures that for a passed-in model and the fallback alike.
    m_continue->setParent(this);
    if (navigator) {
        // The row is read again when the student comes back to this screen (from the player, say).
        const auto followDepth = [this] {
            if (m_navigator)
                m_continue->setOnTop(m_navigator->depth() == 0);
        };
        connect(navigator, &Navigator::depthChanged, this, followDepth);
        // depthChanged reports only later changes, so the current depth is applied once by hand.
        followDepth();
    }
    if (courses) {
        // A list without a parent is adopted here; one that has a parent keeps its owner.
        if (!courses->parent())
            courses->setParent(this);
        connect(courses, &CourseListController::stateChanged, this, &CourseListScreenController::follow);
    }
    // The list may have loaded before the connection was made, so its present state is taken over
    // now.
    follow();
}

int CourseListScreenController::columnsFor(qreal availableWidth) {
    // Written as a negation so that NaN gets one column too, as zero and negative widths do.
    if (!(availableWidth > 0))
        return 1;
    // A width of 436 gives 1 column, 437 gives 2, and 900 (about 2.06) gives 3.
    return std::max(1, static_cast<int>(std::ceil(availableWidth / 436.0)));
}

qreal CourseListScreenController::ratioFraction(qint64 ratio) {
    // 30 becomes 0.3, and 130 is held at 1.0.
    return std::clamp(static_cast<qreal>(ratio) / 100.0, 0.0, 1.0);
}

QString CourseListScreenController::videoLine(qint64 watched, qint64 total, qint64 pause) {
    QString line =
        QString::number(watched) + QLatin1Char('/') + QString::number(total) + QStringLiteral(" video");
    if (pause == 1)
        line += QStringLiteral(" · Tạm dừng");
    return line;
}

QString CourseListScreenController::cardSummary(qint64 ratio, qint64 watched, qint64 total, qint64 pause,
                                                qint64 hours) {
    // Only the percentage is clamped; the video counts are shown as they come.
    QString summary = QStringLiteral("Đã xem ") + QString::number(std::clamp<qint64>(ratio, 0, 100)) +
                      QStringLiteral("%, ") + videoLine(watched, total, pause);
    if (hours > 0)
        summary += QStringLiteral(", ") + QString::number(hours) + QStringLiteral("+ giờ");
    return summary;
}

QString CourseListScreenController::greetingMarkup(const QString& name, const QColor& nameColor) {
    // Alpha is written only for a translucent colour: half-transparent red becomes #80ff0000,
    // opaque red #ff0000.
    const QString color = nameColor.name(nameColor.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
    // Both values go into one arg() call, so a name containing "%1" is not substituted again.
    return QStringLiteral("Xin chào: <font color=\"%1\"><b>%2</b></font>").arg(color, name.toHtmlEscaped());
}

void CourseListScreenController::setNotes(std::shared_ptr<NotesStore> store) {
    // The store is shared and can outlive its use here; left connected, the old one would keep
    // triggering follow().
    if (m_notes)
        disconnect(m_notes.get(), nullptr, this, nullptr);
    m_notes = std::move(store);
    if (m_notes)
        connect(m_notes.get(), &NotesStore::changed, this, [this](const QString& userId, const QString&) {
            // The course id is ignored because the index covers the notes of all listed courses.
            if (userId == m_session.idUser)
                follow();
        });
    follow();
}

void CourseListScreenController::follow() {
    if (!m_courses)
        return;
    if (m_notes) {
        QHash<QString, QList<CourseFindNote>> notes;
        for (const CourseSummary& course : m_courses->courses()->courses())
            notes.insert(course.id, findableNotes(m_notes->notes(m_session.idUser, course.id)));
        m_find->setNotes(std::move(notes));
    }
    m_find->showCourseList(m_courses);
    // In other states the row is not touched, so a reload or a failure does not feed it an
    // incomplete list.
    if (m_courses->status() == CourseListController::Status::Loaded)
        m_continue->showCourses(m_courses->state().courses);
    if (m_courses->status() == CourseListController::Status::SessionEnded && !m_kickSent && m_auth) {
        // Set before the call, so a state change arriving during it cannot report the same ended
        // session twice. It is never reset.
        m_kickSent = true;
        m_auth->sessionKicked(m_courses->message());
    }
}

void CourseListScreenController::firstFrameShown() {
    if (m_checksStarted)
        return;
    m_checksStarted = true;
    if (m_updateChecks)
        m_updateChecks();
}

void CourseListScreenController::retry() {
    if (m_courses)
        m_courses->load(m_session.idUser);
}

void CourseListScreenController::refresh() {
    if (m_courses)
        m_courses->refresh(m_session.idUser);
}

void CourseListScreenController::signOut() {
    if (m_auth)
        m_auth->signOut();
}

void CourseListScreenController::openProfile() {
    if (m_navigator)
        m_navigator->push(routes::profile, QVariant::fromValue(ProfileRouteArgs{m_session}));
}

void CourseListScreenController::openCourse(int row) {
    if (!m_courses || !m_navigator)
        return;
    const QList<CourseSummary>& list = m_courses->courses()->courses();
    // The row comes from the view and may no longer match the list.
    if (row < 0 || row >= list.size())
        return;
    m_navigator->push(routes::courseDetail,
                      QVariant::fromValue(CourseDetailRouteArgs{m_session, list.at(row), std::nullopt}));
}

bool CourseListScreenController::openSearch() {
    if (m_searchOpen)
        return false;
    m_chosen.reset();
    // The index is brought up to date before the dialog is announced as open.
    follow();
    requestContents();
    setSearchOpen(true);
    return true;
}

void CourseListScreenController::requestContents() {
    if (!m_courses || m_courses->status() != CourseListController::Status::Loaded)
        return;
    const auto contents = m_courses->contentStatus();
    // Any other status starts a load, so this serves both the first request and the retry.
    if (contents != CourseListController::ContentStatus::Loading &&
        contents != CourseListController::ContentStatus::Ready)
        m_courses->loadContents(m_session.idUser);
}

void CourseListScreenController::chooseResult(int row) {
    const QList<CourseFindEntry>& results = m_find->results()->results();
    // The entry itself is kept, not its row, since the results can change before the dialog
    // closes.
    if (m_searchOpen && row >= 0 && row < results.size())
        m_chosen = results.at(row);
}

void CourseListScreenController::searchClosed() {
    if (!m_searchOpen)
        return;
    setSearchOpen(false);
    // Taking the pick empties m_chosen, so one pick opens one course.
    const std::optional<CourseFindEntry> chosen = std::exchange(m_chosen, std::nullopt);
    if (chosen && m_navigator)
        m_navigator->push(routes::courseDetail, QVariant::fromValue(CourseDetailRouteArgs{
                                                    m_session, chosen->course, chosen->location}));
}

void CourseListScreenController::setSearchOpen(bool open) {
    if (m_searchOpen == open)
        return;
    m_searchOpen = open;
    emit searchOpenChanged();
}

} // namespace hlv
