/*
 * Generates test keys and certificates with OpenSSL and writes them as PEM or PKCS#12 files.
 * NewKey makes P-256 keys; NewCert builds an X.509 certificate from CertOptions, self-signed
 * unless an issuer and its key are given. WriteSelfSigned writes one self-signed certificate and
 * key, with an optional PKCS#12 bundle, and WritePki writes a CA plus server and client
 * certificates it signed into one directory. Keys and certificates are held in smart pointers that
 * call the matching OpenSSL free function.
 */
#include "internal/testutil/certs.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "internal/utils/fs.h"

namespace olvaris::testutil {

// Throws on failure; the returned Key owns the key and releases it with EVP_PKEY_free.
Key NewKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("cannot generate key");
  return Key(k, EVP_PKEY_free);
}

namespace {
// The value is in OpenSSL's configuration text form, such as "critical,CA:TRUE". Setting the
// issuer in the context lets values that depend on it be resolved. An unparseable value throws,
// and the local extension is freed after X509_add_ext, which adds a copy.
void AddExt(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// Text of a BIO the writer filled ("" when it failed).
template <typename Write>
std::string PemText(Write write) {
  // The writer must return 1; on failure the text is empty, which WritePem reports as an error.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// An empty PEM means the earlier encoding failed. Mode 0600 is the default for keys, and
// certificates pass 0644.
utils::Error WritePem(const std::string& path, const std::string& pem, const char* what, int mode = 0600) {
  if (pem.empty()) return utils::Error(std::string("cannot write ") + what + " " + path);
  if (auto e = utils::fs::ReplaceFile(path, pem, mode)) return utils::Error::Wrap("cannot write " + path, e);
  return {};
}
}  // namespace

Cert NewCert(const Key& key, const CertOptions& o, const Cert& issuer, const Key& issuerKey) {
  X509* x = X509_new();
  Cert cert(x, X509_free);
  // Version value 2 means X.509 v3, which the extensions below need.
  X509_set_version(x, 2);
  static std::atomic<long> serial = 1;
  // Per-process counter plus pid × 1000, so processes get distinct serials while the counter stays
  // under 1000: pid 42 gives 42001 first.
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++ + static_cast<long>(::getpid()) * 1000);
  std::time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(x), 0, o.notBeforeSeconds, &now);
  // A nonzero notAfterAt sets an absolute expiry time; otherwise the expiry is now plus
  // notAfterSeconds.
  if (o.notAfterAt != 0) {
    std::time_t at = o.notAfterAt;
    X509_time_adj_ex(X509_getm_notAfter(x), 0, 0, &at);
  } else {
    X509_time_adj_ex(X509_getm_notAfter(x), 0, o.notAfterSeconds, &now);
  }
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(o.commonName.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate is self-signed: its issuer name is its own subject and it
  // signs itself.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer.get()) : name);
  X509* signer = issuer ? issuer.get() : x;
  std::string san;
  auto add = [&san](const char* kind, const std::string& v) {
    if (!san.empty()) san.push_back(',');
    san.append(kind);
    san.append(v);
  };
  for (const auto& d : o.dnsNames) add("DNS:", d);
  for (const auto& ip : o.ipAddresses) add("IP:", ip);
  if (!san.empty()) AddExt(x, signer, NID_subject_alt_name, san);
  AddExt(x, signer, NID_basic_constraints, o.isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // Only a CA certificate gets keyCertSign; leaves can only make signatures.
  AddExt(x, signer, NID_key_usage, o.isCa ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature");
  if (!o.extendedKeyUsage.empty()) AddExt(x, signer, NID_ext_key_usage, o.extendedKeyUsage);
  AddExt(x, signer, NID_subject_key_identifier, "hash");
  // Signs with the issuer's key when there is an issuer, else with the certificate's own key,
  // using SHA-256.
  if (!X509_sign(x, (issuer ? issuerKey : key).get(), EVP_sha256()))
    throw std::runtime_error("cannot sign certificate");
  return cert;
}

std::string CertPem(const Cert& cert) {
  return PemText([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
}

utils::Error WriteCertPem(const std::string& path, const Cert& cert) {
  return WritePem(path, CertPem(cert), "certificate", 0644);
}

utils::Error WriteKeyPem(const std::string& path, const Key& key) {
  return WritePem(path, PemText([&](BIO* b) {
                    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                  }),
                  "key");
}

std::string Pkcs12(const Key& key, const std::vector<Cert>& certs, const char* password, int certNid, int keyNid) {
  // The certificates all go in as "others", so their order is kept and a key
  // that does not match the first one can be tried too.
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (const auto& c : certs) sk_X509_push(ca, c.get());
  PKCS12* p12 = PKCS12_create(password, nullptr, key.get(), nullptr, ca, keyNid, certNid, 0, 0, 0);
  // Frees only the stack: the certificates remain owned by their Cert objects.
  sk_X509_free(ca);
  if (!p12) return {};
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  // A failed encoding gives a negative length, clamped to zero so the result is empty.
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Uses CertOptions' defaults apart from the two-day lifetime; an empty p12Path skips the PKCS#12
// file.
utils::Error WriteSelfSigned(const std::string& certPath, const std::string& keyPath, const std::string& p12Path) {
  CertOptions o;
  o.notAfterSeconds = 2 * 86400;  // outlasts a demo left running overnight
  auto key = NewKey();
  auto cert = NewCert(key, o);
  if (auto e = WriteCertPem(certPath, cert)) return e;
  if (auto e = WriteKeyPem(keyPath, key)) return e;
  if (p12Path.empty()) return {};
  const std::string p12 = Pkcs12(key, {cert});
  if (p12.empty()) return utils::Error("cannot make the PKCS#12 file " + p12Path);
  if (auto e = utils::fs::ReplaceFile(p12Path, p12, 0600)) return utils::Error::Wrap("cannot write " + p12Path, e);
  return {};
}

utils::Result<Pki> WritePki(const std::string& dir) {
  std::error_code ec;
  // The directory and its parents are created if missing; an existing directory is accepted.
  std::filesystem::create_directories(dir, ec);
  if (ec) return utils::Error("cannot make " + dir + ": " + ec.message());
  Pki p{dir + "/ca.pem",     dir + "/ca.key",     dir + "/server.pem",
        dir + "/server.key", dir + "/client.pem", dir + "/client.key"};
  CertOptions caOptions;
  caOptions.commonName = "olvaris test ca";
  caOptions.dnsNames = {};
  caOptions.ipAddresses = {};
  caOptions.notAfterSeconds = 2 * 86400;
  auto caKey = NewKey();
  auto ca = NewCert(caKey, caOptions);
  if (auto e = WriteCertPem(p.caCert, ca)) return e;
  if (auto e = WriteKeyPem(p.caKey, caKey)) return e;
  // Holds references to the paths inside p, which outlive the loop.
  struct Leaf {
    const char* name;
    const std::string& cert;
    const std::string& key;
    bool server;
  };
  for (const Leaf& l :
       {Leaf{"server", p.serverCert, p.serverKey, true}, Leaf{"client", p.clientCert, p.clientKey, false}}) {
    CertOptions o;
    o.commonName = std::string("olvaris test ") + l.name;
    // The client leaf has no DNS or IP names; the server leaf keeps the CertOptions defaults.
    if (!l.server) o.dnsNames = {}, o.ipAddresses = {};
    o.notAfterSeconds = 2 * 86400;
    o.isCa = false;
    o.extendedKeyUsage = l.server ? "serverAuth" : "clientAuth";
    auto key = NewKey();
    // Each leaf is signed by the CA key, and its extended key usage limits it to server or client
    // authentication.
    if (auto e = WriteCertPem(l.cert, NewCert(key, o, ca, caKey))) return e;
    if (auto e = WriteKeyPem(l.key, key)) return e;
  }
  return p;
}

}  // namespace olvaris::testutil
