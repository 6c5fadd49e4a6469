#pragma once

#include "core/platform/PreferencesStore.h"
#include "core/platform/SecureStore.h"
#include "net/ApiClient.h"

#include <QCoroTask>

#include <memory>

namespace hlv {

struct ResetCodeTicket {
    QString email;           // trimmed, lower-cased
    qint64 expiresIn = 300;  // seconds
    qint64 resendAfter = 60; // seconds
    bool operator==(const ResetCodeTicket&) const = default;
};

struct ResetGrant {
    QString email;      // trimmed, lower-cased
    QString resetToken; // never empty
    bool operator==(const ResetGrant&) const = default;
};

// The installation's password-reset identity: 64 lower-case hexadecimal characters, kept in the preferences
// store and mirrored in the secure store, made once and reused for every reset.
class PasswordResetDeviceStore {
public:
    PasswordResetDeviceStore(std::shared_ptr<PreferencesStore> preferences,
                             std::shared_ptr<SecureStore> secure)
        : m_preferences(std::move(preferences)), m_secure(std::move(secure)) {}

    // Fails only when a new identity cannot be stored.
    QCoro::Task<QString> deviceIdentity();

    static inline const QString kKey = QStringLiteral("hlv_password_reset_device_v1");
    static bool isValidIdentity(const QString& text);

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<SecureStore> m_secure;
};

// The three reset requests. Every failure becomes an ApiError with a message for the user.
class PasswordResetService {
public:
    PasswordResetService(std::shared_ptr<PasswordResetApi> api,
                         std::shared_ptr<PasswordResetDeviceStore> device)
        : m_api(std::move(api)), m_device(std::move(device)) {}

    QCoro::Task<ResetCodeTicket> requestCode(QString email);
    QCoro::Task<ResetGrant> verifyCode(QString code, QString email);
    QCoro::Task<void> setNewPassword(ResetGrant grant, QString newPassword);

private:
    std::shared_ptr<PasswordResetApi> m_api;
    std::shared_ptr<PasswordResetDeviceStore> m_device;
};

// Validates and normalises what the user typed in each recovery step, then calls the service.
class PasswordRecoveryFacade {
public:
    explicit PasswordRecoveryFacade(std::shared_ptr<PasswordResetService> service)
        : m_service(std::move(service)) {}

    QCoro::Task<ResetCodeTicket> requestCode(QString email);
    QCoro::Task<ResetGrant> verifyCode(QString code, QString email);
    QCoro::Task<void> setNewPassword(ResetGrant grant, QString newPassword, QString confirmation);

    // The checks alone (ApiError on the first broken rule), for screens that validate as the user types.
    static void checkEmail(const QString& email);
    static QString checkCode(const QString& code); // the code trimmed and upper-cased
    static void checkNewPassword(const QString& newPassword, const QString& confirmation);

private:
    std::shared_ptr<PasswordResetService> m_service;
};

// The message of a reset answer's result code ("SUCCESS" gives nothing).
std::optional<QString> resetFailureMessage(const QString& code);
// "expiresIn"/"resendAfter": the integer part of a number, or a text parsed as a decimal integer; missing,
// unparsable or negative values give the default.
qint64 readResetSeconds(const QJsonValue& value, qint64 fallback);

} // namespace hlv
