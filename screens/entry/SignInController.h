#pragma once

#include "auth/AccountService.h"
#include "auth/AuthController.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <memory>

namespace hlv {

// The sign-in page's state: what was typed, the remember box, the field messages (set on submit only),
// the prefill from remembered credentials and the round trip through the password recovery route.
class SignInController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The sign-in form is created with its page")
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY changed)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
    Q_PROPERTY(bool prefillDone READ prefillDone NOTIFY changed)
    Q_PROPERTY(QString userNameError READ userNameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    SignInController(AuthController* auth, std::shared_ptr<AccountService> account, Navigator* navigator,
                     Notices* notices, QObject* parent = nullptr);

    static inline const QString kRecoveryRoute = QStringLiteral("/forget-password");
    static inline const QString kMissingUserName = QStringLiteral("Nhập tên đăng nhập");
    static inline const QString kMissingPassword = QStringLiteral("Nhập mật khẩu");
    static inline const QString kPasswordReset =
        QStringLiteral("Đổi mật khẩu thành công. Hãy đăng nhập lại.");

    QString userName() const { return m_userName; }
    QString password() const { return m_password; }
    bool passwordHidden() const { return m_passwordHidden; }
    bool remember() const { return m_remember; }
    bool prefillDone() const { return m_prefillDone; }
    QString userNameError() const { return m_userNameError; }
    QString passwordError() const { return m_passwordError; }
    bool busy() const;
    // The failure or farewell message of the signed-out state; empty when there is none.
    QString message() const;

    void setUserName(const QString& text);
    void setPassword(const QString& text);
    void setRemember(bool value);
    Q_INVOKABLE void togglePasswordHidden();
    // Validates both fields and, when they pass and no attempt runs, asks for the sign-in.
    Q_INVOKABLE bool submit();
    Q_INVOKABLE void openRecovery();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> prefill();
    void recoveryFinished(const QVariant& result);

    QPointer<AuthController> m_auth;
    std::shared_ptr<AccountService> m_account;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    QString m_userName;
    QString m_password;
    bool m_passwordHidden = true;
    bool m_remember = false;
    bool m_prefillDone = false;
    // The student typed into a field (or the recovery filled one): a late prefill then leaves the form alone.
    bool m_typed = false;
    QString m_userNameError;
    QString m_passwordError;
};

} // namespace hlv
