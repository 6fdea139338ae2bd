/*
 * Loads the server's certificate and private key from a PKCS#12 file whose path is read from the
 * registry, and turns them into a TLS server context. `DecodePkcs12` works out how the empty
 * password was encoded from the file's MAC. It then unpacks each plain or encrypted safe and lets
 * `Collect` walk the bags, recursing into nested ones, to gather certificates and a single key.
 * The key must match the first certificate found. `NewTlsConfig` sets the protocol floor, cipher
 * lists, options and ALPN, then installs the leaf, the extra chain certificates and the key. The
 * OpenSSL error queue is cleared around these calls so that messages describe the call that
 * failed.
 */
#include "internal/http/tls.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstring>

#include "internal/platform/registry/registry.h"
#include "internal/utils/fs.h"

namespace olvaris::http {

namespace {

// Reports only the earliest queued OpenSSL error, then empties the whole queue so no stale entries
// leak into later messages. With an empty queue the message is just `what`.
std::string OpensslError(std::string_view what) {
  std::string msg(what);
  if (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return msg;
}

// Files exported by older tools use RC2 or 3DES with SHA-1, which only the
// legacy provider offers; the default one must then be loaded explicitly.
// Loaded once and unloaded at exit, which OpenSSL's own clean-up does not
// do for providers loaded by hand (a leak checker would flag them).
class Providers {
 public:
  Providers() : default_(OSSL_PROVIDER_load(nullptr, "default")), legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {
    // A provider that fails to load leaves a null pointer and a queued error. The error is dropped
    // here, and the destructor skips null providers.
    ERR_clear_error();
  }
  ~Providers() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

 private:
  OSSL_PROVIDER* default_;
  OSSL_PROVIDER* legacy_;
};

// A function-local static is built on the first call, thread-safely, and destroyed at program
// exit.
void LoadProviders() { static const Providers loaded; }

struct Bags {
  // Certificates are kept in the order they are found; the first one is treated as the leaf.
  std::vector<std::shared_ptr<X509>> certs;
  std::shared_ptr<EVP_PKEY> key;
};

// Walks one list of safe bags into `out`. Non-X.509 certificate bags and unknown bag types are
// skipped. Nested safe-contents bags recurse into the same `out`, so a key in any nesting level
// counts toward the one-key rule.
utils::Error Collect(const STACK_OF(PKCS12_SAFEBAG) * list, const char* pass, int passLen, Bags& out) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(list); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(list, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_certBag:
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        if (X509* x = PKCS12_SAFEBAG_get1_cert(bag)) {
          out.certs.emplace_back(x, X509_free);
        } else {
          return utils::Error(OpensslError("pkcs12: bad certificate"));
        }
        break;
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag: {
        // A second key is rejected rather than silently replacing the first.
        if (out.key) return utils::Error("pkcs12: more than one private key");
        EVP_PKEY* k = nullptr;
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
          // The plain key bag's PKCS#8 info is borrowed from the bag and not freed. The decrypted
          // copy below is owned here and freed after conversion.
          k = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
        } else {
          PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, pass, passLen);
          if (!p8) return utils::Error(OpensslError("pkcs12: cannot decrypt private key"));
          k = EVP_PKCS82PKEY(p8);
          PKCS8_PRIV_KEY_INFO_free(p8);
        }
        if (!k) return utils::Error(OpensslError("pkcs12: bad private key"));
        out.key.reset(k, EVP_PKEY_free);
        break;
      }
      case NID_safeContentsBag:
        if (auto err = Collect(PKCS12_SAFEBAG_get0_safes(bag), pass, passLen, out)) return err;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

utils::Result<CertificateChain> DecodePkcs12(std::string_view bytes) {
  LoadProviders();
  ERR_clear_error();
  // `d2i_PKCS12` advances `p`, which is why a separate pointer is used.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())),
                                                      PKCS12_free);
  if (!p12) return utils::Error(OpensslError("pkcs12: not a PKCS#12 file"));

  // The empty password is written either as an empty BMP string or as no
  // bytes at all, depending on the exporting tool; both mean "empty".
  const char* pass = "";
  // Without a MAC the password stays the empty string. Otherwise the empty string is tried first,
  // then a null password, and the one that verifies is used for decryption.
  if (PKCS12_mac_present(p12.get())) {
    if (PKCS12_verify_mac(p12.get(), "", 0)) {
      pass = "";
    } else if (PKCS12_verify_mac(p12.get(), nullptr, 0)) {
      pass = nullptr;
    } else {
      ERR_clear_error();
      return utils::Error("pkcs12: decryption password incorrect");
    }
  }

  Bags found;
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12.get());
  if (!safes) return utils::Error(OpensslError("pkcs12: cannot read contents"));
  utils::Error err;
  // The loop stops at the first error. Safes of other content types are skipped.
  for (int i = 0; i < sk_PKCS7_num(safes) && !err; ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG)* list = nullptr;
    const int nid = OBJ_obj2nid(safe->type);
    if (nid == NID_pkcs7_data) {
      list = PKCS12_unpack_p7data(safe);
    } else if (nid == NID_pkcs7_encrypted) {
      list = PKCS12_unpack_p7encdata(safe, pass, -1);
    } else {
      continue;
    }
    if (!list) {
      err = utils::Error(OpensslError("pkcs12: cannot decrypt contents"));
      break;
    }
    err = Collect(list, pass, -1, found);
    // Each bag list is freed once collected; the certificates and key hold their own references.
    sk_PKCS12_SAFEBAG_pop_free(list, PKCS12_SAFEBAG_free);
  }
  // The safes are freed before the error check, so they are released on both paths.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  if (err) return err;

  if (found.certs.empty()) return utils::Error("pkcs12: no certificate");
  if (!found.key) return utils::Error("pkcs12: no private key");
  // Only the first certificate is checked against the key, so a file that lists its chain before
  // the leaf fails here.
  if (X509_check_private_key(found.certs.front().get(), found.key.get()) != 1) {
    ERR_clear_error();
    return utils::Error("tls: private key does not match public key");
  }
  return CertificateChain{std::move(found.certs), std::move(found.key)};
}

utils::Result<CertificateChain> getCertificate() {
  auto path = platform::registry::GetValue(platform::registry::kPluginKey, platform::registry::kCertificatePath);
  if (!path) return path.error();
  auto bytes = utils::fs::ReadFile(*path);
  if (!bytes) return bytes.error();
  return DecodePkcs12(*bytes);
}

namespace {
// Offers http/1.1 when the client names it; otherwise no protocol is agreed.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned int inLen,
               void*) {
  // ALPN's length-prefixed wire format, holding the single entry "http/1.1".
  static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* sel = nullptr;
  // Without a shared protocol the callback declines ALPN, and the handshake continues with no
  // protocol agreed.
  if (SSL_select_next_proto(&sel, outLen, ours, sizeof ours, in, inLen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}
}  // namespace

utils::Result<TlsConfig> NewTlsConfig(const CertificateChain& chain) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  ERR_clear_error();
  // Protocol settings are applied before the certificate. The error queue is cleared first so a
  // failure reports its own cause.
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 || SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(c, kTls13Ciphers) != 1)
    return utils::Error(OpensslError("tls: cannot set protocol settings"));
  SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_alpn_select_cb(c, SelectAlpn, nullptr);
  if (chain.certificates.empty() || !chain.key) return utils::Error("tls: no certificate");
  if (SSL_CTX_use_certificate(c, chain.certificates.front().get()) != 1)
    return utils::Error(OpensslError("tls: cannot use certificate"));
  // Certificates after the first are sent as the chain. `add1` takes its own reference, so the
  // CertificateChain keeps ownership of its pointers.
  for (std::size_t i = 1; i < chain.certificates.size(); ++i)
    if (SSL_CTX_add1_chain_cert(c, chain.certificates[i].get()) != 1)
      return utils::Error(OpensslError("tls: cannot use chain certificate"));
  // `SSL_CTX_check_private_key` confirms that the installed key matches the installed leaf
  // certificate.
  if (SSL_CTX_use_PrivateKey(c, chain.key.get()) != 1 || SSL_CTX_check_private_key(c) != 1)
    return utils::Error(OpensslError("tls: cannot use private key"));
  return TlsConfig(ctx);
}

utils::Result<TlsConfig> getTlsConfig() {
  auto chain = getCertificate();
  if (!chain) return chain.error();
  return NewTlsConfig(*chain);
}

}  // namespace olvaris::http
