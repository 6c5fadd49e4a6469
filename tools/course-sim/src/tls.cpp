/*
 * Builds an in-memory P-256 certificate chain for loopback TLS and an Ed25519 key pair for
 * detached signatures. The LoopbackTls constructor makes a self-signed authority, has it sign one
 * server certificate, exports the authority's certificate as PEM and then drops the authority's
 * key. Each certificate is built in a fixed order, with fields first, extensions next and the
 * signature last, because the signature covers everything set before it. PackageSigner keeps its
 * key pair for the life of the object and hands out the public key and signatures through base64.
 */
#include "tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace sim {

namespace {

void check(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(std::string("TLS setup failed: ") + what);
}

// The caller owns the returned key and releases it with EVP_PKEY_free.
EVP_PKEY *newEcKey() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The value uses OpenSSL's configuration syntax. The context supplies both certificates, so "hash"
// can be computed from the subject's public key and "keyid" taken from the issuer. X509_add_ext
// stores a copy, so the local extension is freed before the result is checked.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, value);
}

// A null issuerName makes the certificate name itself as issuer, as the authority needs. The
// result is unsigned and belongs to the caller.
X509 *newCertificate(EVP_PKEY *subjectKey, const char *commonName, X509_NAME *issuerName, long days) {
  X509 *cert = X509_new();
  check(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert, 2);
  // A random positive 64-bit serial number.
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // The bytes are read big-endian, so this clears the top bit of the whole number and its DER form
  // needs no extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Valid from an hour ago, so a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  // Counted from the current time, not from notBefore: 30 days is 2,592,000 seconds.
  X509_gmtime_adj(X509_getm_notAfter(cert), days * 24 * 3600);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("hlv-course-sim"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuerName ? issuerName : name);
  return cert;
}

} // namespace

LoopbackTls::LoopbackTls() {
  caKey_ = newEcKey();
  caCert_ = newCertificate(caKey_, "hlv-course-sim loopback CA", nullptr, 30);
  addExtension(caCert_, caCert_, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(caCert_, caCert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's authority key identifier is copied from this one, so it has to exist
  // first.
  addExtension(caCert_, caCert_, NID_subject_key_identifier, "hash");
  addExtension(caCert_, caCert_, NID_name_constraints,
               "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255");
  check(X509_sign(caCert_, caKey_, EVP_sha256()) > 0, "signing the CA certificate");

  serverKey_ = newEcKey();
  serverCert_ = newCertificate(serverKey_, "localhost", X509_get_subject_name(caCert_), 30);
  addExtension(serverCert_, caCert_, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(serverCert_, caCert_, NID_key_usage, "critical,digitalSignature");
  addExtension(serverCert_, caCert_, NID_ext_key_usage, "serverAuth");
  addExtension(serverCert_, caCert_, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(serverCert_, caCert_, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(serverCert_, caKey_, EVP_sha256()) > 0, "signing the server certificate");

  BIO *bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, caCert_) == 1, "writing the CA certificate");
  char *data = nullptr;
  // The pointer refers to memory inside the BIO, so the text is copied before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  caPem_.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  // The authority has issued its one certificate: its key is no longer needed.
  EVP_PKEY_free(caKey_);
  // Null turns the destructor's EVP_PKEY_free into a no-op for this key.
  caKey_ = nullptr;
}

LoopbackTls::~LoopbackTls() {
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
}

PackageSigner::PackageSigner() {
  // A result of 1 means the library was already initialised, so only negative values are failures.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_sign_keypair(publicKey_, secretKey_);
}

std::string PackageSigner::publicKeyBase64() const {
  return base64(std::string_view(reinterpret_cast<const char *>(publicKey_), sizeof publicKey_));
}

std::string PackageSigner::signBase64(std::string_view data) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                       secretKey_);
  return base64(std::string_view(reinterpret_cast<const char *>(signature), sizeof signature));
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends: 32 bytes need 4 * 11 + 1 = 45. The returned n leaves out the NUL, giving 44
  // characters.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n));
}

} // namespace sim
