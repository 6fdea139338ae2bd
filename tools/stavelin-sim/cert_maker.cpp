/*
 * Turns a UTC RFC 3339 expiry into a self-signed PEM certificate through the testutil helpers and
 * caches one result per expiry string. CertificateExpiringAt serializes every caller on one static
 * mutex and checks the map; only on a miss does it call Make. Make validates the text's shape with
 * Asn1Text, lets OpenSSL read it into a time_t and sets the validity window relative to now.
 * Failures are not cached, so a bad expiry fails again on every call.
 */
#include "tools/stavelin-sim/cert_maker.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "internal/testutil/certs.h"

namespace stavelinsim {

using olvaris::utils::Error;
using olvaris::utils::Result;
namespace testutil = olvaris::testutil;

namespace {

// "2026-12-26T12:00:00Z" -> "20261226120000Z", the form OpenSSL reads.
bool Asn1Text(const std::string& rfc3339, std::string& out) {
  // Every 'd' position must hold a digit and every other position must match exactly. Digits are
  // kept and separators dropped, so "2026-12-26T12:00:00Z" leaves 14 digits and then gets its 'Z'
  // back after the loop. The size check comes first, which keeps kShape[i] in range.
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
  // OpenSSL rejects digit strings it cannot read as a time, which the shape check alone lets
  // through.
  if (!end || ASN1_TIME_set_string_X509(end.get(), asn1.c_str()) != 1)
    return Error("bad certificate expiry " + notAfter);
  std::tm tm{};
  if (ASN1_TIME_to_tm(end.get(), &tm) != 1) return Error("bad certificate expiry " + notAfter);
  // timegm reads the broken-down time as UTC, matching the Z suffix.
  const std::time_t endSecs = timegm(&tm);
  const std::time_t now = std::time(nullptr);
  testutil::CertOptions o;
  o.dnsNames = {};
  o.ipAddresses = {};
  // notBeforeSeconds is an offset from now: the earlier of a year before expiry and a day before
  // now. If the expiry is 30 days ahead, expiry minus 365 days is now-335d, so the offset is -335
  // days. If the expiry is 2 years ahead, now-1d is earlier and the offset is -86400.
  o.notBeforeSeconds = static_cast<long>(std::min(endSecs - 365L * 86400, now - 86400) - now);
  o.notAfterAt = endSecs;
  // Exceptions from the key and certificate helpers are turned into an Error result instead of
  // escaping.
  try {
    const std::string pem = testutil::CertPem(testutil::NewCert(testutil::NewKey(), o));
    if (pem.empty()) return Error("cannot write the certificate");
    return pem;
  } catch (const std::exception& e) {
    return Error(std::string("cannot make a certificate: ") + e.what());
  }
}

}  // namespace

Result<std::string> CertificateExpiringAt(const std::string& notAfter) {
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  std::lock_guard lk(mu);
  // A hit returns the cached PEM, so repeated calls with the same expiry get identical text and
  // key.
  if (auto it = made.find(notAfter); it != made.end()) return it->second;
  auto pem = Make(notAfter);
  if (pem.ok()) made[notAfter] = *pem;
  return pem;
}

}  // namespace stavelinsim
