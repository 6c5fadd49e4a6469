#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace sim {

// A certificate authority made for one run of the simulator and a server certificate it issued for
// `localhost` (and 127.0.0.1). The authority may only vouch for those names (name constraints), so its
// certificate is useless for any other host even if it is left trusted somewhere. The private keys never
// leave memory.
class LoopbackTls {
public:
  // Throws std::runtime_error when OpenSSL cannot make the keys or certificates.
  LoopbackTls();
  ~LoopbackTls();
  LoopbackTls(const LoopbackTls &) = delete;
  LoopbackTls &operator=(const LoopbackTls &) = delete;

  // The authority's certificate (PEM): what a client adds to its trust.
  const std::string &caPem() const { return caPem_; }
  // The server's certificate and key, owned by this object.
  X509 *serverCertificate() const { return serverCert_; }
  EVP_PKEY *serverKey() const { return serverKey_; }

private:
  EVP_PKEY *caKey_ = nullptr;
  X509 *caCert_ = nullptr;
  EVP_PKEY *serverKey_ = nullptr;
  X509 *serverCert_ = nullptr;
  std::string caPem_;
};

// An Ed25519 key pair made for one run; signs the update packages the simulator serves.
class PackageSigner {
public:
  PackageSigner();
  // Base64 of the 32-byte public key.
  std::string publicKeyBase64() const;
  // Base64 of the 64-byte detached signature of `data`.
  std::string signBase64(std::string_view data) const;

private:
  unsigned char publicKey_[32];
  unsigned char secretKey_[64];
};

std::string base64(std::string_view bytes);

} // namespace sim
