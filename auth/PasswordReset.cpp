/*
 * Carries a password reset through three requests: ask for a code, trade the code for a token, set
 * the new password with that token. The facade checks what was typed and throws before the service
 * is called. The service then obtains the device identity, sends the request and reads the result
 * code of the answer. The identity is fetched anew for each request but comes back the same while
 * a stored copy survives. The grant returned by verifyCode carries the address and token that
 * setNewPassword needs.
 */
#include "auth/PasswordReset.h"

#include "core/Log.h"
#include "core/SecureRandom.h"
#include "net/Errors.h"
#include "net/JsonReaders.h"

#include <QRegularExpression>

#include <cmath>

namespace hlv {

namespace {

const QString kResetFailed = QStringLiteral("Hệ thống đang có sự cố. Vui lòng thử lại sau");

QString normalisedEmail(const QString& email) {
    return email.trimmed().toLower();
}

// Sends one reset request and returns its answer once the result code says SUCCESS.
QJsonObject checkedAnswer(const QString& text) {
    const QJsonObject answer = decodeJsonObject(text);
    // The result code is judged before any other field is read, so callers only see the fields of
    // a successful answer.
    if (const auto failure = resetFailureMessage(readText(answer.value(QLatin1String("ID")))))
        throw ApiError(*failure);
    return answer;
}

} // namespace

// The pattern is anchored at both ends: 63 or 65 characters, or a single upper-case letter, make
// the identity invalid.
bool PasswordResetDeviceStore::isValidIdentity(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return pattern.match(text).hasMatch();
}

// Tries the preferences copy, then the secure mirror, and makes a new identity only when neither
// holds a valid one.
QCoro::Task<QString> PasswordResetDeviceStore::deviceIdentity() {
    // Copies kept in the frame: the store may go away while the secure store answers.
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    const std::shared_ptr<SecureStore> secure = m_secure;
    try {
        if (const auto stored = preferences->getString(kKey); stored && isValidIdentity(*stored))
            co_return *stored;
    } catch (const PreferenceTypeError&) {
    }

    // The preferences copy is lost or broken: the secure mirror brings the old identity back.
    try {
        const std::optional<QString> mirrored = co_await secure->read(kKey);
        if (mirrored && isValidIdentity(*mirrored)) {
            // Restoring the preferences copy lets the next call answer without asking the secure
            // store.
            preferences->write(kKey, *mirrored);
            co_return *mirrored;
        }
    } catch (const std::exception&) {
        // fall through to a new identity
    }

    const QString identity = secureRandomHex(32);
    // An identity that cannot be kept would differ on the next request, so this failure ends the
    // call, unlike a failed mirror write below.
    if (!preferences->set(kKey, identity))
        throw std::runtime_error("Cannot persist password-reset device identity");
    try {
        co_await secure->write(kKey, identity);
    } catch (const std::exception&) {
        // the preferences copy is enough to go on
    }
    co_return identity;
}

std::optional<QString> resetFailureMessage(const QString& code) {
    if (code == u"SUCCESS")
        return std::nullopt;
    static const QHash<QString, QString> messages = {
        {QStringLiteral("CODE_INVALID"), QStringLiteral("Mã xác thực không hợp lệ")},
        {QStringLiteral("CODE_EXPIRED"), QStringLiteral("Mã xác thực đã hết hạn. Vui lòng gửi lại mã")},
        {QStringLiteral("TOO_MANY_ATTEMPTS"),
         QStringLiteral("Bạn đã nhập sai quá nhiều lần. Vui lòng gửi lại mã mới")},
        {QStringLiteral("RATE_LIMITED"), QStringLiteral("Vui lòng chờ trước khi gửi lại mã")},
        {QStringLiteral("RESET_TOKEN_INVALID"),
         QStringLiteral("Phiên đặt lại mật khẩu đã hết hạn. Vui lòng thực hiện lại")},
    };
    // A code missing from the table gets the general failure message, so an unknown code still
    // counts as a failure.
    return messages.value(code, kResetFailed);
}

// Examples with a fallback of 60: the number 59.9 gives 59, the text "120" gives 120, and "1.5" or
// -1 gives 60.
qint64 readResetSeconds(const QJsonValue& value, qint64 fallback) {
    std::optional<qint64> parsed;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound lies just under the largest qint64 (about 9.22e18); converting a double
        // outside that range is undefined behaviour.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            parsed = static_cast<qint64>(std::trunc(d));
    } else if (!value.isNull() && !value.isUndefined()) {
        bool ok = false;
        const qint64 number = readText(value).toLongLong(&ok, 10);
        if (ok)
            parsed = number;
    }
    // The sign is tested after truncation, so -0.5 has already become 0 and is accepted.
    if (!parsed || *parsed < 0)
        return fallback;
    return *parsed;
}

QCoro::Task<ResetCodeTicket> PasswordResetService::requestCode(QString email) {
    // Copies held in the frame keep both collaborators alive across the waits, even if the service
    // is destroyed meanwhile.
    const std::shared_ptr<PasswordResetApi> api = m_api;
    const std::shared_ptr<PasswordResetDeviceStore> deviceStore = m_device;
    try {
        const QString normalised = normalisedEmail(email);
        const QString device = co_await deviceStore->deviceIdentity();
        const QString text = co_await api->requestCode(normalised, device);
        const QJsonObject answer = checkedAnswer(text);
        co_return ResetCodeTicket{normalised, readResetSeconds(answer.value(QLatin1String("expiresIn")), 300),
                                  readResetSeconds(answer.value(QLatin1String("resendAfter")), 60)};
    } catch (const ApiError&) {
        // This handler must stay ahead of the general one, which would replace a precise message
        // such as the one for an expired code.
        throw;
    } catch (const std::exception&) {
        throw ApiError(kResetFailed);
    }
}

QCoro::Task<ResetGrant> PasswordResetService::verifyCode(QString code, QString email) {
    const std::shared_ptr<PasswordResetApi> api = m_api;
    const std::shared_ptr<PasswordResetDeviceStore> deviceStore = m_device;
    try {
        const QString normalised = normalisedEmail(email);
        // Repeats the facade's normalisation, so a caller that uses the service directly sends the
        // same form of the code.
        const QString normalisedCode = code.trimmed().toUpper();
        // Registered before the request goes out, so the code is already known to the log while
        // the call runs.
        log::registerSecret(normalisedCode);
        const QString device = co_await deviceStore->deviceIdentity();
        const QString text = co_await api->verifyCode(normalised, normalisedCode, device);
        const QJsonObject answer = checkedAnswer(text);
        const QString token = readText(answer.value(QLatin1String("resetToken")));
        log::registerSecret(token);
        // A SUCCESS answer without a token is still a failure; this keeps the rule that a grant's
        // token is never empty.
        if (token.isEmpty())
            throw ApiError(kResetFailed);
        co_return ResetGrant{normalised, token};
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception&) {
        throw ApiError(kResetFailed);
    }
}

QCoro::Task<void> PasswordResetService::setNewPassword(ResetGrant grant, QString newPassword) {
    log::registerSecret(grant.resetToken);
    log::registerSecret(newPassword);
    const std::shared_ptr<PasswordResetApi> api = m_api;
    const std::shared_ptr<PasswordResetDeviceStore> deviceStore = m_device;
    try {
        const QString device = co_await deviceStore->deviceIdentity();
        const QString text = co_await api->setPassword(grant.email, grant.resetToken, device, newPassword);
        // Only the check matters here: the returned object is dropped, and a refusal leaves as an
        // ApiError.
        checkedAnswer(text);
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception&) {
        throw ApiError(kResetFailed);
    }
}

void PasswordRecoveryFacade::checkEmail(const QString& email) {
    // Unicode properties: a no-break or any other Unicode space inside the address is refused as well.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([^\s@]+@[^\s@]+\.[^\s@]+)")),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = email.trimmed();
    // The length is taken after trimming, so at most 511 characters pass.
    if (trimmed.size() >= 512 || !pattern.match(trimmed).hasMatch())
        throw ApiError(QStringLiteral("Nhập địa chỉ email hợp lệ"));
}

// For example, " ab12cd " comes back as "AB12CD", while five characters or a hyphen are refused.
QString PasswordRecoveryFacade::checkCode(const QString& code) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6}")));
    const QString trimmed = code.trimmed();
    if (!pattern.match(trimmed).hasMatch())
        throw ApiError(QStringLiteral("Mã xác thực không hợp lệ"));
    return trimmed.toUpper();
}

// Nothing is trimmed, so spaces count towards the length and must match in the confirmation. The
// length is tested first, so a short password that also differs reports the length.
void PasswordRecoveryFacade::checkNewPassword(const QString& newPassword, const QString& confirmation) {
    if (newPassword.size() < 6 || newPassword.size() > 50)
        throw ApiError(QStringLiteral("Mật khẩu phải có từ 6 đến 50 ký tự"));
    if (newPassword != confirmation)
        throw ApiError(QStringLiteral("Mật khẩu xác nhận không khớp"));
}

QCoro::Task<ResetCodeTicket> PasswordRecoveryFacade::requestCode(QString email) {
    const std::shared_ptr<PasswordResetService> service = m_service;
    // Only checks; the untrimmed address is passed on and the service normalises it.
    checkEmail(email);
    co_return co_await service->requestCode(email);
}

// Only the code is checked here; the address goes to the service as given.
QCoro::Task<ResetGrant> PasswordRecoveryFacade::verifyCode(QString code, QString email) {
    const std::shared_ptr<PasswordResetService> service = m_service;
    const QString checked = checkCode(code);
    co_return co_await service->verifyCode(checked, email);
}

QCoro::Task<void> PasswordRecoveryFacade::setNewPassword(ResetGrant grant, QString newPassword,
                                                         QString confirmation) {
    // Both texts are registered before the checks, so a refused password is covered too.
    log::registerSecret(newPassword);
    log::registerSecret(confirmation);
    const std::shared_ptr<PasswordResetService> service = m_service;
    checkNewPassword(newPassword, confirmation);
    co_await service->setNewPassword(grant, newPassword);
}

} // namespace hlv
