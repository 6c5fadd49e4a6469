#pragma once

#include <QString>

namespace hlv {

// Adds the certificate authorities of a PEM file to the trust of every TLS connection this process makes
// from now on, next to the system's authorities. Nothing is written anywhere: the trust ends with the
// process. Returns how many certificates were added; throws std::runtime_error when the file cannot be
// read or holds no certificate.
int trustExtraCertificateAuthorities(const QString& pemFile);

// The same trust, prepared off the UI thread: reading the system's authorities (and loading the TLS
// library) takes a good part of a start, and nothing needs it before the first connection. `prepare…`
// starts reading on a worker thread and returns at once; `apply…` waits for it if it is still reading,
// puts the trust in effect and logs the outcome ("Startup: trusting N extra certificate authorities from
// FILE for this run", or why it is not trusted). Apply is called by the program after its first frame and
// by every client before it opens a connection (any thread); it does nothing when nothing is prepared or
// the prepared trust is in effect already. A second prepare replaces one not yet applied.
void prepareExtraCertificateAuthorities(const QString& pemFile);
void applyPreparedCertificateAuthorities();

} // namespace hlv
