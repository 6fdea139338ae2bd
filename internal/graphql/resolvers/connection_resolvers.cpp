// The connection-file page: the file's content, the system's name, whether
// connections exist, and when the server's certificate expires. The file
// holds the blob API key: nothing here logs it.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>

#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/utils/encoding.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::detail {

namespace {

using utils::json::Json;

// A value with every object's members in ascending key order, as a decoded
// map is written.
Json SortedKeys(const Json& v) {
  // Array element order is kept, but each element is sorted recursively.
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(SortedKeys(e));
    return out;
  }
  if (!v.is_object()) return v;
  // std::map orders the keys ascending. Pointers into v avoid copying subtrees before the
  // recursion.
  std::map<std::string, const Json*> byKey;
  for (auto it = v.begin(); it != v.end(); ++it) byKey[it.key()] = &it.value();
  Json out = Json::object();
  // For example, {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
  for (const auto& [k, e] : byKey) out[k] = SortedKeys(*e);
  return out;
}

// An empty list is written as JSON null rather than [].
Json ListOrNull(const std::vector<std::string>& l) { return l.empty() ? Json() : Json(l); }

}  // namespace

// Overrides ToJson's two lists and the public key, so empty lists read null and the key's members
// are sorted. The result is written with a two-space indent and HTML escaping.
std::string ConnectionFileText(const connectionfile::ConnectionInfo& info) {
  Json j = connectionfile::ToJson(info);
  j["AuthenticationTokenUri"] = ListOrNull(info.AuthenticationTokenUri);
  j["HttpsCertificate"] = ListOrNull(info.HttpsCertificate);
  j["PublicKey"] = SortedKeys(info.PublicKey);
  return utils::json::Write(j, {.indent = 2, .escapeHtml = true});
}

// Only the first certificate is read. It holds base64 of PEM text, so it is decoded twice: base64
// here, then PEM below.
utils::Result<Time> CertificateNotAfter(const connectionfile::ConnectionInfo& info) {
  if (info.HttpsCertificate.empty()) return utils::Error("the connection info holds no certificate");
  auto pem = utils::Base64Decode(info.HttpsCertificate.front());
  if (!pem.ok()) return pem.error();
  // The BIO over the decoded bytes is freed by unique_ptr on every return.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  // PEM_read_bio returns 1 on success. The name and header are not needed and are freed at once.
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) return utils::Error("failed to decode pem");
  OPENSSL_free(name);
  OPENSSL_free(header);
  const unsigned char* p = der;
  // d2i_X509 advances the pointer it is given, so it gets the copy p and der can still be freed
  // afterwards.
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, len), &X509_free);
  OPENSSL_free(der);
  if (!cert) return utils::Error("x509: malformed certificate");
  std::tm tm{};
  // timegm reads the broken-down notAfter as UTC, not local time.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) return utils::Error("x509: malformed validity");
  const auto secs = static_cast<std::int64_t>(timegm(&tm));
  // Seconds become nanoseconds, for example 2 s gives 2000000000 ns.
  return Time::FromUnixNanos(secs * 1000000000LL);
}

Result<std::optional<CreateConnectionInfoResponse>> MutationResolverImpl::CreateConnectionInfo(
    const ResolverContext&, const graphql::CreateConnectionInfo& input) {
  // The site name and the end-connections flag pass through unchanged. Errors are returned without
  // a code.
  auto info = r_.Stavelin->CreateConnectionInfo(input.SiteName, input.EndExistingConnections);
  if (!info.ok()) return info.error();
  CreateConnectionInfoResponse out;
  out.Content = ConnectionFileText(*info);
  return out;
}

// Aliases of these fields share one call to the Stavelin server per
// operation (ResolverContext::Shared), so a document cannot multiply them.
Result<std::optional<graphql::SystemInfo>> QueryResolverImpl::SystemInfo(const ResolverContext& ctx) {
  auto sys =
      ctx.Shared<utils::Result<stavelin::GetSystemResponse>>("GetSystem", [&] { return r_.Stavelin->GetSystem(); });
  if (!sys.ok()) return sys.error();
  return graphql::SystemInfo{sys->Name};
}

Result<bool> QueryResolverImpl::HasExistingConnectionInfo(const ResolverContext& ctx) {
  auto has = ctx.Shared<utils::Result<bool>>("HasExistingConnectionInfo",
                                             [&] { return r_.Stavelin->HasExistingConnectionInfo(); });
  if (!has.ok()) return has.error();
  return *has;
}

Result<std::optional<Time>> QueryResolverImpl::CertificateExpiration(const ResolverContext& ctx) {
  // The certificate comes from CreateConnectionInfo with an empty site name and false. The key
  // names that call, so aliases share one result.
  auto info = ctx.Shared<utils::Result<connectionfile::ConnectionInfo>>(
      "CreateConnectionInfo(\"\", false)", [&] { return r_.Stavelin->CreateConnectionInfo("", false); });
  if (!info.ok()) return info.error();
  auto notAfter = CertificateNotAfter(*info);
  if (!notAfter.ok()) return notAfter.error();
  return std::optional<Time>(*notAfter);
}

}  // namespace olvaris::graphql::detail
