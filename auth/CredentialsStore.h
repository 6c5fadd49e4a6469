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
    // The user name is stored trimmed, the password exactly as given.
    QCoro::Task<void> save(QString userName, QString password);
    QCoro::Task<void> forget();

    static inline const QString kUserKey = QStringLiteral("hlv_remembered_user");
    static inline const QString kPasswordKey = QStringLiteral("hlv_remembered_pass");

private:
    std::optional<Credentials> legacyPair() const;

    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<SecureStore> m_secure;
};

} // namespace hlv
