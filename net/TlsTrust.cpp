#include "net/TlsTrust.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <stdexcept>

namespace hlv {

int trustExtraCertificateAuthorities(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(pemFile, file.errorString()).toStdString());
    QList<QSslCertificate> extra;
    for (const QSslCertificate& certificate : QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem))
        if (!certificate.isNull())
            extra.append(certificate);
    if (extra.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 holds no PEM certificate").arg(pemFile).toStdString());

    // The system's authorities are listed explicitly: once a list is set, Qt no longer loads them on demand.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : configuration.caCertificates())
        if (!authorities.contains(certificate))
            authorities.append(certificate);
    int added = 0;
    for (const QSslCertificate& certificate : std::as_const(extra))
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
            ++added;
        }
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return added;
}

} // namespace hlv
