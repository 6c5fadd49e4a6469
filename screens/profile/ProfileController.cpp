/*
 * Keeps the state of a profile page in one published value and the typed texts apart from it.
 * Loading and password changes are coroutines that run straight up to their first wait, so the
 * Loading or submitting state is already visible when the starting call returns. Their outcomes go
 * through publish(), which replaces the state and then emits the signals. The course rows are
 * worked out from that state on each read.
 */
#include "screens/profile/ProfileController.h"

#include "catalog/CourseRepository.h"
#include "core/Log.h"
#include "net/Errors.h"

#include <QPointer>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace hlv {

// View allowance. The counters come from the service as any integer, so the arithmetic saturates instead
// of overflowing.

ViewAllowance ViewAllowance::of(qint64 granted, qint64 remaining) {
    ViewAllowance a;
    a.granted = granted;
    a.remaining = remaining;
    // Views left without a grant still count as figures: 0 granted and 2 remaining show "0", "0
    // (0%)" and "2", while 0 and 0 show dashes.
    a.hasFigures = granted >= 1 || remaining > 0;
    qint64 used = 0;
    // A large grant minus a negative remainder overflows upwards and is held at the maximum; a
    // very negative grant minus a positive remainder overflows downwards and means nothing used.
    if (qSubOverflow(granted, remaining, &used))
        used = remaining < 0 ? std::numeric_limits<qint64>::max() : 0;
    a.used = std::max<qint64>(used, 0);
    // The first two branches keep a zero grant out of the division and leave used < granted for
    // the rest. So used * 200 + granted stays below 201 * granted, which is what the limit of the
    // integer branch relies on. With 8 granted and 1 used, (200 + 8) / 16 gives 13 for 12.5 %.
    if (granted <= 0)
        a.percent = 0;
    else if (a.used >= granted)
        a.percent = 100;
    else if (granted <= std::numeric_limits<qint64>::max() / 201)
        a.percent = static_cast<int>((a.used * 200 + granted) / (2 * granted)); // halves round up
    else
        a.percent = static_cast<int>(std::round(static_cast<long double>(a.used) * 100 / granted));
    a.percent = std::clamp(a.percent, 0, 100);
    return a;
}

QString ViewAllowance::grantedText() const {
    return hasFigures ? QString::number(granted) : kNone;
}

QString ViewAllowance::usedText() const {
    return hasFigures ? QStringLiteral("%1 (%2%)").arg(used).arg(percent) : kNone;
}

QString ViewAllowance::remainingText() const {
    return hasFigures ? QString::number(remaining) : kNone;
}

// Controller.

ProfileController::ProfileController(UserSession session, std::shared_ptr<CourseRepository> courses,
                                     std::shared_ptr<AccountService> account, QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_courses(std::move(courses)),
      m_account(std::move(account)) {}

QVariantList ProfileController::courseRows() const {
    QVariantList rows;
    for (const CourseSummary& course : m_state.courses) {
        // The granted count is course.view and the remaining one course.views; mixing up the two
        // names would still compile.
        const ViewAllowance allowance = ViewAllowance::of(course);
        rows.append(QVariantMap{
            {QStringLiteral("id"), course.id},
            {QStringLiteral("title"), course.name.toUpper()},
            {QStringLiteral("paused"), course.pause == 1},
            {QStringLiteral("granted"), allowance.grantedText()},
            {QStringLiteral("used"), allowance.usedText()},
            {QStringLiteral("remaining"), allowance.remainingText()},
        });
    }
    return rows;
}

QString ProfileController::studentName() const {
    return m_session.name.isEmpty() ? ViewAllowance::kNone : m_session.name;
}

QString ProfileController::studentEmail() const {
    return m_session.userName.isEmpty() ? ViewAllowance::kNone : m_session.userName;
}

void ProfileController::load(const QString& idUser) {
    // Dropping the returned task does not cancel it; the coroutine runs on by itself.
    loadAsync(idUser);
}

void ProfileController::retry() {
    if (m_state.status == Status::Failed)
        loadAsync(m_idUser);
}

void ProfileController::changePassword(const ChangePasswordRequest& request) {
    changePasswordAsync(request);
}

// Both tasks keep their collaborators in the frame and test a QPointer after the wait: a controller closed
// with its page while a request is under way drops the late outcome.

QCoro::Task<void> ProfileController::loadAsync(QString idUser) {
    m_idUser = idUser;
    // Answers may arrive in any order, so only the load whose number is still the latest may
    // publish.
    const quint64 generation = ++m_loadGeneration;
    publish(State{.status = Status::Loading});

    const QPointer<ProfileController> self(this);
    const std::shared_ptr<CourseRepository> courses = m_courses;
    State next;
    try {
        QCoro::Task<QList<CourseSummary>> request = courses->listCourses(idUser);
        next.courses = co_await request;
        next.status = Status::Loaded;
    } catch (const SessionKickedError& error) {
        next.status = Status::SessionEnded;
        next.message = error.message();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("ProfileController: loading the courses failed: "), error);
        next.status = Status::Failed;
        next.message = failureText(error);
    }
    if (!self || generation != self->m_loadGeneration)
        co_return;
    self->publish(std::move(next));
}

QCoro::Task<void> ProfileController::changePasswordAsync(ChangePasswordRequest request) {
    if (m_state.status != Status::Loaded)
        co_return;
    State submitting = m_state;
    submitting.submitting = true;
    // publish() announces a success only when the previous state had none, so without this reset a
    // second successful change would neither empty the fields nor emit passwordChanged().
    submitting.succeeded = false;
    submitting.error.reset();
    publish(std::move(submitting));

    const QPointer<ProfileController> self(this);
    const std::shared_ptr<AccountService> account = m_account;
    std::optional<QString> failure;
    try {
        QCoro::Task<void> change = account->changePassword(std::move(request));
        co_await change;
    } catch (const ApiError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("ProfileController: the password change failed: "), error);
        failure = failureText(error);
    }
    if (!self || self->m_state.status != Status::Loaded)
        co_return;
    // Built on the state as it is now, not on the copy from before the wait, so a course list
    // reloaded in the meantime is kept.
    State done = self->m_state;
    done.submitting = false;
    done.succeeded = !failure;
    done.error = failure;
    self->publish(std::move(done));
}

void ProfileController::publish(State next) {
    // Has to be worked out before the move below overwrites the previous state.
    const bool justSucceeded = next.status == Status::Loaded && next.succeeded &&
                               !(m_state.status == Status::Loaded && m_state.succeeded);
    m_state = std::move(next);
    if (justSucceeded) {
        m_oldPassword.clear();
        m_newPassword.clear();
        m_confirmation.clear();
        Q_EMIT fieldsChanged();
    }
    Q_EMIT stateChanged();
    if (m_state.status == Status::SessionEnded)
        Q_EMIT sessionEnded(m_state.message);
    if (justSucceeded)
        Q_EMIT passwordChanged();
}

ChangePasswordRequest ProfileController::request() const {
    return ChangePasswordRequest{.idUser = m_session.idUser,
                                 .oldPassword = m_oldPassword,
                                 .newPassword = m_newPassword,
                                 .confirmation = m_confirmation,
                                 .userName = m_session.userName};
}

bool ProfileController::submit() {
    if (m_state.status != Status::Loaded || m_state.submitting)
        return false;
    // This sets submitting before it returns, so a second call right after is refused above. The
    // result true means started, not succeeded.
    changePasswordAsync(request());
    return true;
}

void ProfileController::setSelectedTab(int tab) {
    if ((tab != 0 && tab != 1) || tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT fieldsChanged();
}

void ProfileController::setText(QString& field, const QString& text) {
    // An unchanged text emits nothing, which keeps a two-way binding from notifying itself in
    // circles.
    if (field == text)
        return;
    field = text;
    Q_EMIT fieldsChanged();
}

void ProfileController::setOldPassword(const QString& text) {
    setText(m_oldPassword, text);
}
void ProfileController::setNewPassword(const QString& text) {
    setText(m_newPassword, text);
}
void ProfileController::setConfirmation(const QString& text) {
    setText(m_confirmation, text);
}

// The three hidden flags change only through these toggles; a successful change empties the texts
// but leaves a revealed field revealed.
void ProfileController::toggleOldHidden() {
    m_oldHidden = !m_oldHidden;
    Q_EMIT fieldsChanged();
}
void ProfileController::toggleNewHidden() {
    m_newHidden = !m_newHidden;
    Q_EMIT fieldsChanged();
}
void ProfileController::toggleConfirmationHidden() {
    m_confirmationHidden = !m_confirmationHidden;
    Q_EMIT fieldsChanged();
}

} // namespace hlv
