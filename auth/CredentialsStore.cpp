#include "auth/CredentialsStore.h"

#include "core/Log.h"

namespace hlv {

std::optional<Credentials> CredentialsStore::legacyPair() const {
    try {
        const auto user = m_preferences->getString(kUserKey);
        const auto password = m_preferences->getString(kPasswordKey);
        if (user && password && !user->isEmpty() && !password->isEmpty())
            return Credentials{*user, *password};
    } catch (const PreferenceTypeError&) {
    }
    return std::nullopt;
}

QCoro::Task<std::optional<Credentials>> CredentialsStore::load() {
    if (const auto legacy = legacyPair()) {
        // Move the pair of an earlier version into the secure store.
        try {
            co_await m_secure->write(kUserKey, legacy->userName);
            co_await m_secure->write(kPasswordKey, legacy->password);
        } catch (const SecureStoreError& error) {
            log::failure(QStringLiteral("CredentialsStore secure mirror write failed: "), error);
        }
        m_preferences->erase(kUserKey);
        m_preferences->erase(kPasswordKey);
        co_return legacy;
    }
    try {
        const std::optional<QString> user = co_await m_secure->read(kUserKey);
        const std::optional<QString> password = co_await m_secure->read(kPasswordKey);
        if (!user || !password || user->isEmpty() || password->isEmpty())
            co_return std::nullopt;
        co_return Credentials{*user, *password};
    } catch (const SecureStoreError& error) {
        log::failure(QStringLiteral("CredentialsStore secure read failed: "), error);
        co_return std::nullopt;
    }
}

QCoro::Task<void> CredentialsStore::save(QString userName, QString password) {
    const QString trimmed = userName.trimmed();
    try {
        co_await m_secure->write(kUserKey, trimmed);
        co_await m_secure->write(kPasswordKey, password);
    } catch (const SecureStoreError& error) {
        log::failure(QStringLiteral("CredentialsStore secure mirror write failed: "), error);
    }
    m_preferences->erase(kUserKey);
    m_preferences->erase(kPasswordKey);
}

QCoro::Task<void> CredentialsStore::forget() {
    m_preferences->erase(kUserKey);
    m_preferences->erase(kPasswordKey);
    try {
        co_await m_secure->remove(kUserKey);
        co_await m_secure->remove(kPasswordKey);
    } catch (const SecureStoreError&) {
        // Forgetting carries on without the secure store.
    }
}

} // namespace hlv
