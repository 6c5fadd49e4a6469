/*
 * Refuses a password change that breaks a local rule and passes the rest to the repository. The
 * three texts are registered as log secrets before the checks, so this happens for a refused
 * request too.
 */
#include "auth/AccountService.h"

#include "core/Log.h"
#include "net/Errors.h"

namespace hlv {

void validateChangePassword(const ChangePasswordRequest& request) {
    if (request.oldPassword.isEmpty())
        throw ApiError(QStringLiteral("Vui lòng nhập mật khẩu cũ"));
    if (request.newPassword.isEmpty())
        throw ApiError(QStringLiteral("Vui lòng nhập mật khẩu mới"));
    if (request.confirmation.isEmpty())
        throw ApiError(QStringLiteral("Vui lòng nhập mật khẩu xác nhận"));
    // Both ends are allowed: 6 and 50 pass, 5 and 51 do not. size() counts UTF-16 units, so an
    // emoji outside the basic plane counts as two.
    if (request.newPassword.size() < 6 || request.newPassword.size() > 50)
        throw ApiError(QStringLiteral("Độ dài mật khẩu mới phải từ 6 đến 50 ký tự."));
    if (request.newPassword == request.oldPassword)
        throw ApiError(QStringLiteral("Mật khẩu mới phải khác mật khẩu cũ"));
    if (request.newPassword != request.confirmation)
        throw ApiError(QStringLiteral("Mật khẩu xác nhận không trùng khớp"));
}

QCoro::Task<void> AccountService::changePassword(ChangePasswordRequest request) {
    for (const QString& secret : {request.oldPassword, request.newPassword, request.confirmation})
        log::registerSecret(secret);
    validateChangePassword(request);
    const std::shared_ptr<AuthRepository> repository = m_repository;
    // The new password goes before the old one here; both are QString, so a swap would still
    // compile.
    co_await repository->changePassword(request.idUser, request.newPassword, request.oldPassword,
                                        request.userName);
}

} // namespace hlv
