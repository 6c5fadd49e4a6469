#pragma once

#include "auth/AccountService.h"
#include "auth/UserSession.h"
#include "catalog/CourseModel.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace hlv {

class CourseRepository;

// The view allowance of one course as the profile shows it: granted, used (with its share of the granted
// views) and remaining, or "—" three times for a course without figures.
struct ViewAllowance {
    bool hasFigures = false;
    qint64 granted = 0;
    qint64 used = 0; // granted − remaining, never below 0
    int percent = 0; // used × 100 / granted, halves away from zero, held in 0..100; 0 without grants
    qint64 remaining = 0;

    static ViewAllowance of(qint64 granted, qint64 remaining);
    static ViewAllowance of(const CourseSummary& course) { return of(course.view, course.views); }

    static inline const QString kNone = QStringLiteral("—");
    QString grantedText() const;
    QString usedText() const; // "6 (60%)"
    QString remainingText() const;
};

// The profile page of the signed-in student: the enrolled courses with their view allowances and the
// password change. Besides the published state it keeps what the page types (the tab, the three password
// texts and their hidden flags); those live as long as the route and survive every state change.
class ProfileController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The profile controller is created with its route")
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    // Failed and SessionEnded: the text to show.
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY stateChanged)
    // Loaded: the password form's error, empty when there is none.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // One map per course, in list order: id, title (capitals), paused, granted, used, remaining (texts).
    Q_PROPERTY(QVariantList courses READ courseRows NOTIFY stateChanged)
    // The student card's values ("—" when empty).
    Q_PROPERTY(QString studentName READ studentName CONSTANT)
    Q_PROPERTY(QString studentEmail READ studentEmail CONSTANT)
    // The page's own fields.
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY fieldsChanged)
    Q_PROPERTY(QString oldPassword READ oldPassword WRITE setOldPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY fieldsChanged)
    Q_PROPERTY(bool oldHidden READ oldHidden NOTIFY fieldsChanged)
    Q_PROPERTY(bool newHidden READ newHidden NOTIFY fieldsChanged)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden NOTIFY fieldsChanged)

public:
    enum class Status { Initial, Loading, Loaded, Failed, SessionEnded };
    Q_ENUM(Status)

    struct State {
        Status status = Status::Initial;
        QList<CourseSummary> courses; // Loaded
        bool submitting = false;      // Loaded
        bool succeeded = false;       // Loaded
        std::optional<QString> error; // Loaded: the last change's failure
        QString message;              // Failed, SessionEnded
        bool operator==(const State&) const = default;
    };

    static inline const QString kChanged = QStringLiteral("Đổi mật khẩu thành công");

    ProfileController(UserSession session, std::shared_ptr<CourseRepository> courses,
                      std::shared_ptr<AccountService> account, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    Status status() const { return m_state.status; }
    QString message() const { return m_state.message; }
    bool submitting() const { return m_state.submitting; }
    bool succeeded() const { return m_state.succeeded; }
    QString error() const { return m_state.error.value_or(QString()); }
    QVariantList courseRows() const;
    QString studentName() const;
    QString studentEmail() const;
    const UserSession& session() const { return m_session; }

    // Requests. Each runs in the background; the Async forms finish when the request has been handled.
    Q_INVOKABLE void load(const QString& idUser);
    // The failed page's "Thử lại": the last load again, for the same user.
    Q_INVOKABLE void retry();
    void changePassword(const ChangePasswordRequest& request);
    QCoro::Task<void> loadAsync(QString idUser);
    QCoro::Task<void> changePasswordAsync(ChangePasswordRequest request);

    // The form's "Xác nhận" (and Enter in the confirmation field): the change with the session and the three
    // texts as typed. Refused while a change is being submitted, as the form's controls are then disabled.
    Q_INVOKABLE bool submit();
    ChangePasswordRequest request() const;

    int selectedTab() const { return m_selectedTab; }
    QString oldPassword() const { return m_oldPassword; }
    QString newPassword() const { return m_newPassword; }
    QString confirmation() const { return m_confirmation; }
    bool oldHidden() const { return m_oldHidden; }
    bool newHidden() const { return m_newHidden; }
    bool confirmationHidden() const { return m_confirmationHidden; }
    void setSelectedTab(int tab);
    void setOldPassword(const QString& text);
    void setNewPassword(const QString& text);
    void setConfirmation(const QString& text);
    Q_INVOKABLE void toggleOldHidden();
    Q_INVOKABLE void toggleNewHidden();
    Q_INVOKABLE void toggleConfirmationHidden();

Q_SIGNALS:
    void stateChanged();
    void fieldsChanged();
    // The session was taken over (the route forwards it to the sign-in state).
    void sessionEnded(const QString& message);
    // A change succeeded: the fields are already empty (the route shows the notice).
    void passwordChanged();

private:
    void publish(State next);
    void setText(QString& field, const QString& text);

    UserSession m_session;
    std::shared_ptr<CourseRepository> m_courses;
    std::shared_ptr<AccountService> m_account;
    State m_state;
    QString m_idUser;
    quint64 m_loadGeneration = 0;

    int m_selectedTab = 0;
    QString m_oldPassword;
    QString m_newPassword;
    QString m_confirmation;
    bool m_oldHidden = true;
    bool m_newHidden = true;
    bool m_confirmationHidden = true;
};

} // namespace hlv
