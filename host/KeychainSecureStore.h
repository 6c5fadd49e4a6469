#pragma once

#include "core/platform/SecureStore.h"

#include <chrono>

namespace hlv::host {

// Secrets in the system keyring through QtKeychain, under one service name. Every job is bounded by a
// time-out: a keyring that waits for an unlock prompt nobody answers fails instead of hanging.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("HLV Zizer"),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15))
        : m_service(std::move(service)), m_timeout(timeout) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace hlv::host
