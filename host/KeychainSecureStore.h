#pragma once

#include "core/platform/SecureStore.h"

#include <chrono>

namespace hlv::host {

// Secrets in the system keyring through QtKeychain, under one service name. Every job is bounded by a
// time-out: a keyring that waits for an unlock prompt nobody answers fails instead of hanging.
//
// The jobs run on one thread of the process's own, not on the caller's: the keyring client's work (loading
// the secret-service library, the key exchange of its session, the callbacks of each D-Bus round trip) is a
// few milliseconds of CPU that the UI thread does not spend, and a read asked while the UI thread draws is
// answered meanwhile. Results come back to the caller's thread.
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
