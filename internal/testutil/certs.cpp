#include "internal/testutil/certs.h"

#include <openssl/pkcs12.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

namespace olvaris::testutil {

Key NewKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("cannot generate key");
  return Key(k, EVP_PKEY_free);
}

namespace {
void AddExt(X509* x, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}
}  // namespace

Cert NewCert(const Key& key, const CertOptions& o) {
  X509* x = X509_new();
  Cert cert(x, X509_free);
  X509_set_version(x, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++ + static_cast<long>(::getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(x), o.notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(x), o.notAfterSeconds);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(o.commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  std::string san;
  auto add = [&san](const char* kind, const std::string& v) {
    if (!san.empty()) san.push_back(',');
    san.append(kind);
    san.append(v);
  };
  for (const auto& d : o.dnsNames) add("DNS:", d);
  for (const auto& ip : o.ipAddresses) add("IP:", ip);
  if (!san.empty()) AddExt(x, NID_subject_alt_name, san);
  AddExt(x, NID_basic_constraints, o.isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExt(x, NID_key_usage, o.isCa ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature");
  AddExt(x, NID_subject_key_identifier, "hash");
  if (!X509_sign(x, key.get(), EVP_sha256())) throw std::runtime_error("cannot sign certificate");
  return cert;
}

utils::Error WriteCertPem(const std::string& path, const Cert& cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return utils::Error("cannot write " + path);
  const int ok = PEM_write_X509(f, cert.get());
  std::fclose(f);
  return ok ? utils::Error() : utils::Error("cannot write certificate " + path);
}

utils::Error WriteKeyPem(const std::string& path, const Key& key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return utils::Error("cannot write " + path);
  const int ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return ok ? utils::Error() : utils::Error("cannot write key " + path);
}

std::string Pkcs12(const Key& key, const std::vector<Cert>& certs, const char* password, int certNid, int keyNid) {
  // The certificates all go in as "others", so their order is kept and a key
  // that does not match the first one can be tried too.
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (const auto& c : certs) sk_X509_push(ca, c.get());
  PKCS12* p12 = PKCS12_create(password, nullptr, key.get(), nullptr, ca, keyNid, certNid, 0, 0, 0);
  sk_X509_free(ca);
  if (!p12) return {};
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("OLVARIS_TEST_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make temp folder " + tmpl);
  return tmpl;
}

}  // namespace olvaris::testutil
