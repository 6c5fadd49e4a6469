#pragma once

#include <QString>

namespace hlv {

// Adds the certificate authorities of a PEM file to the trust of every TLS connection this process makes
// from now on, next to the system's authorities. Nothing is written anywhere: the trust ends with the
// process. Returns how many certificates were added; throws std::runtime_error when the file cannot be
// read or holds no certificate.
int trustExtraCertificateAuthorities(const QString& pemFile);

} // namespace hlv
