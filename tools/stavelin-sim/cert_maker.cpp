#include "tools/stavelin-sim/cert_maker.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace stavelinsim {

using olvaris::utils::Error;
using olvaris::utils::Result;

namespace {

// "2026-12-26T12:00:00Z" -> "20261226120000Z", the form OpenSSL reads.
bool Asn1Text(const std::string& rfc3339, std::string& out) {
  static constexpr const char* kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (rfc3339.size() != 20) return false;
  out.clear();
  for (std::size_t i = 0; i < rfc3339.size(); ++i) {
    const char c = rfc3339[i];
    if (kShape[i] == 'd') {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      out.push_back(c);
    } else if (c != kShape[i]) {
      return false;
    }
  }
  out.push_back('Z');
  return true;
}

Result<std::string> Make(const std::string& notAfter) {
  std::string asn1;
  if (!Asn1Text(notAfter, asn1)) return Error("certificate expiry must read YYYY-MM-DDTHH:MM:SSZ: " + notAfter);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> end(ASN1_TIME_new(), &ASN1_TIME_free);
  if (!end || ASN1_TIME_set_string_X509(end.get(), asn1.c_str()) != 1)
    return Error("bad certificate expiry " + notAfter);
  std::tm tm{};
  if (ASN1_TIME_to_tm(end.get(), &tm) != 1) return Error("bad certificate expiry " + notAfter);
  const std::time_t endSecs = timegm(&tm);
  const std::time_t now = std::time(nullptr);
  std::time_t startSecs = std::min(endSecs - 365L * 86400, now - 86400);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return Error("cannot make a certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(endSecs & 0x7fffffff));
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &startSecs);
  X509_set1_notAfter(cert.get(), end.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return Error("cannot sign the certificate");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return Error("cannot write the certificate");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

Result<std::string> CertificateExpiringAt(const std::string& notAfter) {
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  std::lock_guard lk(mu);
  if (auto it = made.find(notAfter); it != made.end()) return it->second;
  auto pem = Make(notAfter);
  if (pem.ok()) made[notAfter] = *pem;
  return pem;
}

}  // namespace stavelinsim
