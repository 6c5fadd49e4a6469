#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace hlv {

// A secure store operation failed (no keyring service, access denied, time-out, ...).
class SecureStoreError : public std::runtime_error {
public:
    explicit SecureStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Secret key-value store (the system keyring). Every operation may fail with SecureStoreError.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // Nothing when no entry exists under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing an absent entry succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace hlv
