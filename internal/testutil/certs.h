#pragma once
// Throw-away keys and certificates for tests and scripts that talk TLS; the
// scripts reach them through tools/testcert.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::testutil {

using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

// A new P-256 key.
Key NewKey();

struct CertOptions {
  std::string commonName = "localhost";
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ipAddresses = {"127.0.0.1"};
  long notBeforeSeconds = -3600;  // relative to now
  long notAfterSeconds = 86400;
  std::time_t notAfterAt = 0;  // the expiry itself, when not 0 (notAfterSeconds is then unused)
  bool isCa = true;            // self-signed and usable as its own trust anchor
  // "serverAuth" or "clientAuth"; empty: no extended key usage.
  std::string extendedKeyUsage;
};

// A certificate for `key`, self-signed, or signed by `issuer` with
// `issuerKey` when they are given.
Cert NewCert(const Key& key, const CertOptions& o = {}, const Cert& issuer = nullptr, const Key& issuerKey = nullptr);

// PEM text of the certificate ("" on failure).
std::string CertPem(const Cert& cert);
utils::Error WriteCertPem(const std::string& path, const Cert& cert);
utils::Error WriteKeyPem(const std::string& path, const Key& key);

// A PKCS#12 file (DER bytes) of the key and the certificates in this order,
// protected with `password` (null: no password at all). certNid and keyNid
// choose the encryption (0: the library's default); "" on failure.
std::string Pkcs12(const Key& key, const std::vector<Cert>& certs, const char* password = "", int certNid = 0,
                   int keyNid = 0);

// A certificate for "localhost" and 127.0.0.1 with its key, written as
// PEM files and, unless `p12Path` is empty, as a PKCS#12 file without a
// password.
utils::Error WriteSelfSigned(const std::string& certPath, const std::string& keyPath, const std::string& p12Path = {});

// A certificate authority with one server certificate (localhost and
// 127.0.0.1) and one client certificate, written as PEM files into `dir`.
struct Pki {
  std::string caCert, caKey;
  std::string serverCert, serverKey;
  std::string clientCert, clientKey;
};
utils::Result<Pki> WritePki(const std::string& dir);

}  // namespace olvaris::testutil
