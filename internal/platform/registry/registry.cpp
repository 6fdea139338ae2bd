#include "internal/platform/registry/registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/utils/fs.h"
#include "internal/utils/json.h"

namespace olvaris::platform::registry {

namespace json = utils::json;

std::string StorePath() {
  const char* p = std::getenv(kStoreVariable);
  return (p && *p) ? std::string(p) : std::string(kDefaultStorePath);
}

namespace {

utils::Error KeyError(std::string_view keyPath, std::string_view why) {
  return utils::Error("open registry key HKLM\\" + std::string(keyPath) + ": " + std::string(why));
}

utils::Error ValueError(std::string_view valueName, std::string_view why) {
  return utils::Error("read registry value " + std::string(valueName) + ": " + std::string(why));
}

// Exact name first, then the first that differs only in letter case (names
// are unique without regard to case in a well-formed store).
const json::Json* FindFolded(const json::Json& obj, std::string_view name) {
  const json::Json* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == name) return &*it;
    if (!folded && json::EqualFold(it.key(), name)) folded = &*it;
  }
  return folded;
}

// A key with no values of its own exists when a stored key lies below it.
bool HasSubkey(const json::Json& store, std::string_view keyPath) {
  for (auto it = store.begin(); it != store.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() > keyPath.size() && k[keyPath.size()] == '\\' && json::EqualFold(k.substr(0, keyPath.size()), keyPath))
      return true;
  }
  return false;
}

}  // namespace

utils::Result<std::string> GetValue(std::string_view keyPath, std::string_view valueName) {
  const std::string path = StorePath();
  auto text = utils::fs::ReadFile(path);
  if (!text) {
    const utils::Error& e = text.error();
    if (e.Is(std::errc::permission_denied) || e.Is(std::errc::operation_not_permitted))
      return KeyError(keyPath, kAccessDenied);
    if (e.Is(std::errc::no_such_file_or_directory) || e.Is(std::errc::not_a_directory))
      return KeyError(keyPath, kNotFound);
    return KeyError(keyPath, "registry store " + path + ": " + utils::fs::ErrnoText(e.code().value()));
  }
  auto store = json::Parse(*text);
  // The parser's message may quote store text: keep only the fact.
  if (!store || !store->is_object()) return KeyError(keyPath, "registry store " + path + " is malformed");

  const json::Json* key = FindFolded(*store, keyPath);
  if (!key) {
    if (HasSubkey(*store, keyPath)) return ValueError(valueName, kNotFound);
    return KeyError(keyPath, kNotFound);
  }
  if (key->is_null()) return ValueError(valueName, kNotFound);
  if (!key->is_object()) return KeyError(keyPath, "registry store " + path + " is malformed");
  const json::Json* value = FindFolded(*key, valueName);
  if (!value) return ValueError(valueName, kNotFound);
  if (!value->is_object()) return ValueError(valueName, "registry store " + path + " is malformed");
  const json::Json* type = FindFolded(*value, "type");
  if (!type || !type->is_string()) return ValueError(valueName, "registry store " + path + " is malformed");
  const std::string& t = type->get_ref<const std::string&>();
  if (t != "REG_SZ" && t != "REG_EXPAND_SZ") return ValueError(valueName, kUnexpectedType);
  const json::Json* data = FindFolded(*value, "value");
  if (!data || data->is_null()) return std::string();
  if (!data->is_string()) return ValueError(valueName, "registry store " + path + " is malformed");
  return data->get<std::string>();
}

}  // namespace olvaris::platform::registry
