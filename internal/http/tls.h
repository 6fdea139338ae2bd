#pragma once
// The server's TLS settings: the component's certificate chain and key from
// the PKCS#12 file named in the registry (empty password), six AEAD suites,
// TLS 1.2 at least (1.2 limited to the four ECDHE suites), ALPN http/1.1.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::http {

struct CertificateChain {
  std::vector<std::shared_ptr<X509>> certificates;  // file order, the server's own first
  std::shared_ptr<EVP_PKEY> key;
};

// Decodes PKCS#12 bytes with the empty password; the key must match the
// first certificate. Loads OpenSSL's legacy provider for older ciphers.
utils::Result<CertificateChain> DecodePkcs12(std::string_view bytes);

// The chain of the file that the registry value "CertificatePath" names.
utils::Result<CertificateChain> getCertificate();

// TLS 1.2 suites in order of preference, then the TLS 1.3 ones.
inline constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256";
inline constexpr const char* kTls13Ciphers = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";

using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// The server context for a chain.
utils::Result<TlsConfig> NewTlsConfig(const CertificateChain& chain);
// getCertificate, then NewTlsConfig.
utils::Result<TlsConfig> getTlsConfig();

}  // namespace olvaris::http
