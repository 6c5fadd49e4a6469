#include "auth/CredentialsStore.h"

#include "core/Log.h"

namespace hlv {

namespace {

// Erases both keys from the preferences, trying the second even when the first fails; the first failure is
// passed on afterwards.
void eraseBoth(PreferencesStore& preferences) {
    std::exception_ptr failure;
    for (const QString& key : {CredentialsStore::kUserKey, CredentialsStore::kPasswordKey}) {
        try {
            preferences.erase(key);
        } catch (const PreferenceWriteError&) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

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

void CredentialsStore::prefetch() {
    if (!m_readAhead)
        m_readAhead = read();
}

QCoro::Task<std::optional<Credentials>> CredentialsStore::load() {
    if (m_readAhead) {
        QCoro::Task<std::optional<Credentials>> ahead = std::move(*m_readAhead);
        m_readAhead.reset();
        co_return co_await std::move(ahead);
    }
    co_return co_await read();
}

QCoro::Task<std::optional<Credentials>> CredentialsStore::read() {
    // Copies kept in the frame: the store may go away while the secure store answers.
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    const std::shared_ptr<SecureStore> secure = m_secure;
    if (const auto legacy = legacyPair()) {
        log::registerSecret(legacy->password);
        // Move the pair of an earlier version into the secure store. The preferences copy goes only once
        // the secure store holds both entries, so a failing secure store loses nothing.
        try {
            co_await secure->write(kUserKey, legacy->userName);
            co_await secure->write(kPasswordKey, legacy->password);
        } catch (const SecureStoreError& error) {
            log::failure(QStringLiteral("CredentialsStore secure read failed: "), error);
            co_return std::nullopt;
        }
        eraseBoth(*preferences);
        co_return legacy;
    }
    try {
        // Both entries at once: the reads are independent, and each is a round trip to the keyring.
        // (Tasks start when made; a read left behind by a failure ends by itself.)
        const QCoro::Task<std::optional<QString>> userRead = secure->read(kUserKey);
        const QCoro::Task<std::optional<QString>> passwordRead = secure->read(kPasswordKey);
        const std::optional<QString> user = co_await userRead;
        const std::optional<QString> password = co_await passwordRead;
        if (password)
            log::registerSecret(*password);
        if (!user || !password || user->isEmpty() || password->isEmpty())
            co_return std::nullopt;
        co_return Credentials{*user, *password};
    } catch (const SecureStoreError& error) {
        log::failure(QStringLiteral("CredentialsStore secure read failed: "), error);
        co_return std::nullopt;
    }
}

QCoro::Task<void> CredentialsStore::save(QString userName, QString password) {
    m_readAhead.reset();
    log::registerSecret(password);
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    const std::shared_ptr<SecureStore> secure = m_secure;
    const QString trimmed = userName.trimmed();
    try {
        co_await secure->write(kUserKey, trimmed);
        co_await secure->write(kPasswordKey, password);
    } catch (const SecureStoreError& error) {
        log::failure(QStringLiteral("CredentialsStore secure mirror write failed: "), error);
    }
    eraseBoth(*preferences);
}

QCoro::Task<void> CredentialsStore::forget() {
    m_readAhead.reset();
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    const std::shared_ptr<SecureStore> secure = m_secure;
    // The secure entries are deleted even when the preferences cannot be rewritten (a full disk); that
    // failure is passed on afterwards.
    std::exception_ptr failure;
    try {
        eraseBoth(*preferences);
    } catch (const PreferenceWriteError&) {
        failure = std::current_exception();
    }
    const QString keys[] = {kPasswordKey, kUserKey};
    for (const QString& key : keys) {
        try {
            co_await secure->remove(key);
        } catch (const SecureStoreError&) {
            // Forgetting carries on without the secure store.
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace hlv
