#pragma once
// Read-only access to string values below HKEY_LOCAL_MACHINE.
//
// On Linux the values live in a file-backed store, a JSON object of key
// paths, each an object of value names with their type and data:
//   {"SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Protected":
//     {"ExternalApiKey": {"type": "REG_SZ", "value": "..."}}}
// Key paths and value names match without regard to letter case. Types:
// REG_SZ and REG_EXPAND_SZ (strings, returned as stored); REG_DWORD,
// REG_QWORD, REG_BINARY, REG_MULTI_SZ, REG_NONE are held but refused by
// GetValue. The store holds the API key: the installer creates it owned by
// the service account with mode 0600; nothing here logs a value.
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::platform::registry {

// Where the store lies: $OLVARIS_REGISTRY_FILE, else the default.
inline constexpr const char* kStoreVariable = "OLVARIS_REGISTRY_FILE";
inline constexpr const char* kDefaultStorePath = "/etc/olvaris/registry.json";
std::string StorePath();

// The key paths and value names the component reads.
inline constexpr std::string_view kStavelinServerKey = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server";
inline constexpr std::string_view kStavelinProtectedKey =
    "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Protected";
inline constexpr std::string_view kPluginKey =
    "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Plugins\\quembra_olvaris";
inline constexpr std::string_view kExternalApiPublicCertificatePath = "ExternalApiPublicCertificatePath";
inline constexpr std::string_view kExternalApiKey = "ExternalApiKey";
inline constexpr std::string_view kCertificatePath = "CertificatePath";

// Error texts, as the registry API gives them: the texts of the Errc codes
// below.
inline constexpr std::string_view kNotFound = "The system cannot find the file specified.";
inline constexpr std::string_view kAccessDenied = "Access is denied.";
inline constexpr std::string_view kUnexpectedType = "unexpected key value type";

// The codes of GetValue's refusals, for callers that must tell them apart:
// error.Is(Errc::NotFound). Each prints as its text above, after the key
// or value it names.
enum class Errc {
  NotFound = 1,    // the key or the value does not exist
  AccessDenied,    // the store may not be read
  UnexpectedType,  // the value is not a string
};
std::error_code make_error_code(Errc e);

// One string value (plain or expandable, unexpanded). Errors: the key does
// not exist, the value does not exist, the value is of another type, or the
// store cannot be read (denied access, or a malformed store).
utils::Result<std::string> GetValue(std::string_view keyPath, std::string_view valueName);

}  // namespace olvaris::platform::registry

template <>
struct std::is_error_code_enum<olvaris::platform::registry::Errc> : std::true_type {};
