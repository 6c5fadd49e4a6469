/*
 * Declares a QObject for QML that holds its progress in one variant, with typed texts, field
 * messages and countdowns as plain members beside it. Views write the fields and call the submits,
 * which lead through the requests to private coroutines and finally to publish. Properties are
 * grouped under three change signals, for state, fields and countdowns, so a change to a member
 * must emit the signal its property names. Replacing the state does not by itself clear what was
 * typed.
 */
#pragma once

#include "auth/PasswordReset.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQmlIntegration>

#include <memory>
#include <optional>
#include <variant>

namespace hlv {

// Password recovery in three steps (e-mail, code, new password) and done. Besides the controller's own
// state it keeps what the step views type, their field messages (set on submit only) and the two
// countdowns of the code step, which restart for every new code (a new generation).
class PasswordResetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The password reset controller is created with its route")
    Q_PROPERTY(Step step READ step NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString email READ email NOTIFY stateChanged)
    Q_PROPERTY(int generation READ generation NOTIFY stateChanged)
    // The step views' fields.
    Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY fieldsChanged)
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY fieldsChanged)
    Q_PROPERTY(bool newPasswordHidden READ newPasswordHidden NOTIFY fieldsChanged)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden NOTIFY fieldsChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY fieldsChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY fieldsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY fieldsChanged)
    // The code step's countdowns and what they allow.
    Q_PROPERTY(int resendLeft READ resendLeft NOTIFY countdownChanged)
    Q_PROPERTY(int expiryLeft READ expiryLeft NOTIFY countdownChanged)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY countdownChanged)
    Q_PROPERTY(QString resendText READ resendText NOTIFY countdownChanged)
    Q_PROPERTY(bool codeEnabled READ codeEnabled NOTIFY countdownChanged)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY countdownChanged)

public:
    // Must list the steps in the same order as the State variant, because step() casts the
    // variant's index straight to this enum: index 2 is NewPasswordStep and so NewPassword.
    enum class Step { Email, Code, NewPassword, Done };
    Q_ENUM(Step)

    struct EmailStep {
        // Holds the message of a failed request, while bad input is reported through emailError.
        // Unset reads as an empty string through error().
        std::optional<QString> error;
        bool busy = false;
        bool operator==(const EmailStep&) const = default;
    };
    // Entered when a code has been issued. Its ticket supplies the address for verifying and
    // resending as well as the lengths of both countdowns.
    struct CodeStep {
        ResetCodeTicket ticket;
        // Copied from m_generation when the ticket arrives and carried along unchanged by busy and
        // error updates, which is how publish tells them from a new code.
        int generation = 0;
        std::optional<QString> error;
        bool busy = false;
        bool operator==(const CodeStep&) const = default;
    };
    // Entered with the grant that a successful verification returned; setting the password needs
    // that grant, so this step cannot be built from typed text alone.
    struct NewPasswordStep {
        ResetGrant grant;
        std::optional<QString> error;
        bool busy = false;
        bool operator==(const NewPasswordStep&) const = default;
    };
    // Has neither error nor busy, so visitors over State must treat it separately; busy() answers
    // false and error() an empty string here.
    struct Done {
        QString email;
        bool operator==(const Done&) const = default;
    };
    using State = std::variant<EmailStep, CodeStep, NewPasswordStep, Done>;

    // Texts for the field messages set by the submits. Failures reported by the awaited requests
    // go into the state's error instead.
    static inline const QString kInvalidEmail = QStringLiteral("Nhập địa chỉ email hợp lệ");
    static inline const QString kInvalidCode = QStringLiteral("Mã xác thực không hợp lệ");
    static inline const QString kPasswordLength = QStringLiteral("Mật khẩu phải có từ 6 đến 50 ký tự");
    static inline const QString kPasswordMismatch = QStringLiteral("Mật khẩu xác nhận không khớp");

    explicit PasswordResetController(std::shared_ptr<PasswordRecoveryFacade> facade,
                                     QObject* parent = nullptr);

    const State& state() const { return m_state; }
    Step step() const { return static_cast<Step>(m_state.index()); }
    bool busy() const;
    QString error() const;
    QString email() const;
    // Counts the codes issued to this controller and keeps its value after the code step is left;
    // 0 means none yet.
    int generation() const { return m_generation; }

    // The four requests.
    Q_INVOKABLE void requestCode(const QString& email);
    // Does nothing outside the code step or while it is busy. It does not look at resendLeft, so
    // the waiting time is enforced by callers through resendEnabled.
    Q_INVOKABLE void resendCode();
    Q_INVOKABLE void verifyCode(const QString& code);
    // Ignored outside the new password step or while that step is busy. The length and match rules
    // are applied in submitPassword, not here.
    Q_INVOKABLE void setPassword(const QString& newPassword, const QString& confirmation);

    // The step views' submits: validate the typed text, then send the step's request.
    Q_INVOKABLE bool submitEmail();
    // True means the text passed the check and was handed to the request; the outcome arrives
    // later through stateChanged.
    Q_INVOKABLE bool submitCode();
    Q_INVOKABLE bool submitPassword();

    QString emailText() const { return m_emailText; }
    QString codeText() const { return m_codeText; }
    QString newPassword() const { return m_newPassword; }
    QString confirmation() const { return m_confirmation; }
    bool newPasswordHidden() const { return m_newPasswordHidden; }
    bool confirmationHidden() const { return m_confirmationHidden; }
    QString emailError() const { return m_emailError; }
    QString codeError() const { return m_codeError; }
    QString passwordError() const { return m_passwordError; }
    void setEmailText(const QString& text);
    // Lets through letters A-Z, a-z and digits only, at most 6, shown upper-case.
    void setCodeText(const QString& text);
    void setNewPassword(const QString& text);
    void setConfirmation(const QString& text);
    Q_INVOKABLE void toggleNewPasswordHidden();
    Q_INVOKABLE void toggleConfirmationHidden();
    static QString filterCode(const QString& text);

    // Counted as qint64 and narrowed here to fit the int property.
    int resendLeft() const { return static_cast<int>(m_resendLeft); }
    int expiryLeft() const { return static_cast<int>(m_expiryLeft); }
    QString expiryText() const;
    QString resendText() const;
    // Depends on the state as well as the counter, so whatever changes busy must also emit
    // countdownChanged for bindings to follow.
    bool codeEnabled() const { return !busy() && m_expiryLeft > 0; }
    bool resendEnabled() const { return !busy() && m_resendLeft < 1; }
    static QString formatCountdown(qint64 seconds); // "05:00"
    // One second of the countdowns (the timer's tick).
    Q_INVOKABLE void tick();
    // Can still be true for a moment with both counters at zero, since the timer stops on the tick
    // after the last one counted.
    bool countdownRunning() const { return m_timer.isActive(); }

Q_SIGNALS:
    void stateChanged();
    void fieldsChanged();
    void countdownChanged();
    // Done: the route closes with this result.
    void finished(const QString& email);

private:
    // The one place that assigns m_state after construction. Going around it would skip the timer
    // handling and the signals.
    void publish(State next);
    void startCountdowns(const ResetCodeTicket& ticket);
    // The coroutines take their strings by value, since a reference from the caller could be gone
    // by the time the await resumes. They start running at once, so busy is already published when
    // the calling request method returns.
    QCoro::Task<void> runRequestCode(QString email, bool resend);
    QCoro::Task<void> runVerify(QString code);
    QCoro::Task<void> runSetPassword(QString newPassword, QString confirmation);

    std::shared_ptr<PasswordRecoveryFacade> m_facade;
    State m_state = EmailStep{};
    int m_generation = 0;
    // Generation whose countdowns were last started. It begins at -1, a value m_generation never
    // has, so the first code counts as new.
    int m_shownGeneration = -1;
    // Raised by each of the three coroutines at its start; a reply holding an older number is
    // discarded.
    quint64 m_requestSerial = 0;

    QString m_emailText;
    QString m_codeText;
    QString m_newPassword;
    QString m_confirmation;
    bool m_newPasswordHidden = true;
    bool m_confirmationHidden = true;
    QString m_emailError;
    QString m_codeError;
    QString m_passwordError;

    // Whole seconds left, never negative: set from the ticket with a floor of 0 and lowered by
    // tick only while above 0.
    qint64 m_resendLeft = 0;
    qint64 m_expiryLeft = 0;
    QTimer m_timer;
};

} // namespace hlv
