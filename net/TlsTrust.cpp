/*
 * Adds the certificate authorities of a PEM file to Qt's default TLS configuration, which holds
 * for the whole process. This happens either in one blocking call or in two steps: a background
 * thread reads the file, and a later call waits for it and installs the result. The one-step call
 * throws on failure, while the two-step way logs it and leaves the trust unchanged. A mutex guards
 * the pending result and its file name.
 */
#include "net/TlsTrust.h"

#include "core/Log.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace hlv {

namespace {

struct PreparedTrust {
    QList<QSslCertificate>
        authorities; // every authority to trust: the system's, those set before, the file's
    // Counts only authorities that were not trusted already, so it can be 0 for a valid file.
    int added = 0;
};

PreparedTrust prepareTrust(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(pemFile, file.errorString()).toStdString());
    QList<QSslCertificate> extra;
    // At most 1 MiB is read, which bounds the memory used; certificates past that point are not
    // seen.
    for (const QSslCertificate& certificate : QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem))
        if (!certificate.isNull())
            extra.append(certificate);
    if (extra.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 holds no PEM certificate").arg(pemFile).toStdString());

    // The system's authorities are listed explicitly: once a list is set, Qt no longer loads them on demand.
    PreparedTrust trust;
    trust.authorities = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        if (!trust.authorities.contains(certificate))
            trust.authorities.append(certificate);
    // Each addition is checked against the growing list, so a certificate that occurs twice in the
    // file counts once.
    for (const QSslCertificate& certificate : std::as_const(extra))
        if (!trust.authorities.contains(certificate)) {
            trust.authorities.append(certificate);
            ++trust.added;
        }
    return trust;
}

// Starts from the current default so that its other settings survive. Connections already open are
// not affected.
void putInEffect(const PreparedTrust& trust) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(trust.authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

std::mutex g_mutex;
std::optional<std::future<PreparedTrust>> g_pending;
QString g_pendingFile;

} // namespace

int trustExtraCertificateAuthorities(const QString& pemFile) {
    // A failure throws here, before the configuration is touched.
    const PreparedTrust trust = prepareTrust(pemFile);
    putInEffect(trust);
    return trust.added;
}

void prepareExtraCertificateAuthorities(const QString& pemFile) {
    std::optional<std::future<PreparedTrust>> replaced;
    {
        const std::lock_guard lock(g_mutex);
        // The old future is moved out first because destroying a future from std::async waits for
        // its thread, which would otherwise happen under the lock.
        replaced.swap(g_pending);
        g_pendingFile = pemFile;
        g_pending = std::async(std::launch::async, [pemFile] { return prepareTrust(pemFile); });
    }
    // A replaced preparation is waited for outside the lock and dropped.
    if (replaced && replaced->valid())
        replaced->wait();
}

void applyPreparedCertificateAuthorities() {
    // The lock is held during the wait, so a second caller cannot go on before the authorities are
    // in effect.
    const std::lock_guard lock(g_mutex);
    if (!g_pending)
        return;
    std::future<PreparedTrust> pending = std::move(*g_pending);
    // Cleared before the result is known: a failed preparation is reported once and not tried
    // again, and later calls return at once.
    g_pending.reset();
    try {
        // An exception thrown in the background thread is rethrown here and ends in the log, so
        // requests go on with the previous trust.
        const PreparedTrust trust = pending.get();
        putInEffect(trust);
        log::line(QStringLiteral("Startup: trusting %1 extra certificate authorit%2 from %3 for this run")
                      .arg(trust.added)
                      .arg(trust.added == 1 ? QStringLiteral("y") : QStringLiteral("ies"), g_pendingFile));
    } catch (const std::exception& error) {
        log::line(QStringLiteral("Startup: the extra certificate authority is not trusted: ") +
                  QString::fromUtf8(error.what()));
    }
}

} // namespace hlv
