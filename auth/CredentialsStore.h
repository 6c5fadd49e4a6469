#pragma once

#include "core/platform/PreferencesStore.h"
#include "core/platform/SecureStore.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hlv {

struct Credentials {
    QString userName;
    QString password;
    bool operator==(const Credentials&) const = default;
};

// The remembered user name and password, in the secure store. A pair left in the preferences store by an
// earlier version is moved over on first read. Failures of the secure store never reach the callers: they
// are logged, and load then answers nothing.
class CredentialsStore {
public:
    CredentialsStore(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<SecureStore> secure)
        : m_preferences(std::move(preferences)), m_secure(std::move(secure)) {}

    QCoro::Task<std::optional<Credentials>> load();
    // Starts reading the pair now, for the next load() to take instead of reading again: the program asks for
    // it while its first frame goes to the screen, before the restore needs it. A save or forget in between
    // drops what was read ahead.
    void prefetch();
    // The user name is stored trimmed, the password exactly as given.
    QCoro::Task<void> save(QString userName, QString password);
    QCoro::Task<void> forget();

    static inline const QString kUserKey = QStringLiteral("hlv_remembered_user");
    static inline const QString kPasswordKey = QStringLiteral("hlv_remembered_pass");

private:
    std::optional<Credentials> legacyPair() const;
    QCoro::Task<std::optional<Credentials>> read();

    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<SecureStore> m_secure;
    std::optional<QCoro::Task<std::optional<Credentials>>> m_readAhead;
};

} // namespace hlv
