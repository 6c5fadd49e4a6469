#pragma once

#include "auth/AuthRepository.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

struct ChangePasswordRequest {
    QString idUser;
    QString oldPassword;
    QString newPassword;
    QString confirmation;
    QString userName;
};

// Checks a password change before anything is sent; fails with ApiError naming the first broken rule.
void validateChangePassword(const ChangePasswordRequest& request);

// What the screens use for the account: sign-in, restore, sign-out, remembered credentials, password change.
class AccountService {
public:
    explicit AccountService(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<UserSession> signIn(QString userName, QString password, bool remember) {
        return m_repository->signIn(std::move(userName), std::move(password), remember);
    }
    QCoro::Task<std::optional<UserSession>> restore() { return m_repository->restore(); }
    QCoro::Task<void> signOut(bool forgetCredentials) {
        return m_repository->localSignOut(forgetCredentials);
    }
    QCoro::Task<std::optional<Credentials>> rememberedCredentials() {
        return m_repository->credentials()->load();
    }
    QCoro::Task<void> changePassword(ChangePasswordRequest request);

    const std::shared_ptr<AuthRepository>& repository() const { return m_repository; }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

} // namespace hlv
