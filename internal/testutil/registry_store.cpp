/*
 * Writes a JSON file laid out like registry keys, each key path mapping to named values tagged
 * REG_SZ. A fresh key and self-signed certificate are first packed as a PKCS#12 file at
 * componentP12, and the store's plugin key then points CertificatePath at that file.
 */
#include "internal/testutil/registry_store.h"

#include <fstream>

#include "internal/testutil/certs.h"
#include "internal/utils/json.h"

namespace olvaris::testutil {

namespace {
constexpr const char* kServerKey = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server";
constexpr const char* kProtectedKey = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Protected";
constexpr const char* kPluginKey =
    "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Plugins\\quembra_olvaris";

// Wraps a string as one registry value; e.g. Sz("a") gives {"type":"REG_SZ","value":"a"}.
utils::json::Json Sz(const std::string& value) { return {{"type", "REG_SZ"}, {"value", value}}; }
}  // namespace

utils::Error WriteRegistryStore(const std::string& path, const std::string& serverCertPath, const std::string& apiKey,
                                const std::string& componentP12) {
  auto key = NewKey();
  const std::string p12 = Pkcs12(key, {NewCert(key)});
  if (p12.empty()) return utils::Error("cannot make the component's PKCS#12");
  std::ofstream(componentP12, std::ios::binary) << p12;
  // Both objects start empty, so the server and protected keys are present in the store even when
  // neither value is given.
  utils::json::Json server = utils::json::Json::object(), prot = utils::json::Json::object();
  if (!serverCertPath.empty()) server["ExternalApiPublicCertificatePath"] = Sz(serverCertPath);
  if (!apiKey.empty()) prot["ExternalApiKey"] = Sz(apiKey);
  const utils::json::Json store{
      {kServerKey, server}, {kProtectedKey, prot}, {kPluginKey, {{"CertificatePath", Sz(componentP12)}}}};
  std::ofstream out(path);
  out << store.dump();
  if (!out) return utils::Error("cannot write the registry store " + path);
  return {};
}

}  // namespace olvaris::testutil
