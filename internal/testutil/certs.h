#pragma once
// Throw-away keys and certificates for tests that talk TLS.
#include <openssl/evp.h>
#include <openssl/x509.h>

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
  bool isCa = true;  // self-signed and usable as its own trust anchor
};

// A self-signed certificate for `key`.
Cert NewCert(const Key& key, const CertOptions& o = {});

utils::Error WriteCertPem(const std::string& path, const Cert& cert);
utils::Error WriteKeyPem(const std::string& path, const Key& key);

// A PKCS#12 file (DER bytes) of the key and the certificates in this order,
// protected with `password` (null: no password at all). certNid and keyNid
// choose the encryption (0: the library's default); "" on failure.
std::string Pkcs12(const Key& key, const std::vector<Cert>& certs, const char* password = "", int certNid = 0,
                   int keyNid = 0);

// A fresh folder below $OLVARIS_TEST_TMP or /tmp.
std::string MakeTempDir(const std::string& prefix);

}  // namespace olvaris::testutil
