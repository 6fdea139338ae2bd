/*
 * Reads one string value from the JSON registry store. StorePath picks the file, and GetValue
 * reads and parses it whole on every call. It finds the key and then the value by exact or
 * case-folded name, and checks the type before returning the data. Refusals carry an Errc code,
 * worded by ErrcText through make_error_code's category. Store faults get a plain text that never
 * quotes store content, and no state is kept between calls.
 */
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

// An unset and an empty variable both fall back to the default path.
std::string StorePath() {
  const char* p = std::getenv(kStoreVariable);
  return (p && *p) ? std::string(p) : std::string(kDefaultStorePath);
}

namespace {

// A number outside the enum, such as 7, falls past the switch and prints as "registry error 7".
std::string ErrcText(int c) {
  switch (Errc(c)) {
    case Errc::NotFound:
      return std::string(kNotFound);
    case Errc::AccessDenied:
      return std::string(kAccessDenied);
    case Errc::UnexpectedType:
      return std::string(kUnexpectedType);
  }
  return "registry error " + std::to_string(c);
}

// These plain-text errors carry no code, so Is(Errc::...) is false for them; only the text after
// the key tells what went wrong.
utils::Error KeyError(std::string_view keyPath, std::string_view why) {
  return utils::Error("open registry key HKLM\\" + std::string(keyPath) + ": " + std::string(why));
}

utils::Error ValueError(std::string_view valueName, std::string_view why) {
  return utils::Error("read registry value " + std::string(valueName) + ": " + std::string(why));
}

// The same for a refusal of the layer's own: its code, worded by it.
utils::Error KeyError(std::string_view keyPath, Errc code) {
  // Wrap keeps the code, so callers can still test Is(Errc::NotFound), while the message ends with
  // the code's text after the key.
  return utils::Error::Wrap("open registry key HKLM\\" + std::string(keyPath), utils::Error(code));
}

utils::Error ValueError(std::string_view valueName, Errc code) {
  return utils::Error::Wrap("read registry value " + std::string(valueName), utils::Error(code));
}

// Exact name first, then the first that differs only in letter case (names
// are unique without regard to case in a well-formed store).
const json::Json* FindFolded(const json::Json& obj, std::string_view name) {
  // The scan goes on after a folded match so that a later exact match still wins: with keys "ab"
  // then "AB", looking up "AB" returns the second.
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
    // The stored key must have a backslash right after the prefix, and the size check keeps that
    // index in range: for keyPath "A\B", "A\B\C" counts but "A\BC" does not.
    if (k.size() > keyPath.size() && k[keyPath.size()] == '\\' && json::EqualFold(k.substr(0, keyPath.size()), keyPath))
      return true;
  }
  return false;
}

}  // namespace

std::error_code make_error_code(Errc e) {
  static const utils::CodeCategory category("registry", ErrcText);
  return {int(e), category};
}

utils::Result<std::string> GetValue(std::string_view keyPath, std::string_view valueName) {
  // The store is reread on each call, so an edited file takes effect at once.
  const std::string path = StorePath();
  auto text = utils::fs::ReadFile(path);
  if (!text) {
    const utils::Error& e = text.error();
    // Permission failures become AccessDenied and a missing file or path part becomes NotFound,
    // both on the key; any other read error keeps its errno text without a code.
    if (e.Is(std::errc::permission_denied) || e.Is(std::errc::operation_not_permitted))
      return KeyError(keyPath, Errc::AccessDenied);
    if (e.Is(std::errc::no_such_file_or_directory) || e.Is(std::errc::not_a_directory))
      return KeyError(keyPath, Errc::NotFound);
    return KeyError(keyPath, "registry store " + path + ": " + utils::fs::ErrnoText(e.code().value()));
  }
  auto store = json::Parse(*text);
  // The parser's message may quote store text: keep only the fact.
  if (!store || !store->is_object()) return KeyError(keyPath, "registry store " + path + " is malformed");

  const json::Json* key = FindFolded(*store, keyPath);
  if (!key) {
    // With no record of its own but a deeper key present, the key opens, so only the value is
    // reported missing.
    if (HasSubkey(*store, keyPath)) return ValueError(valueName, Errc::NotFound);
    return KeyError(keyPath, Errc::NotFound);
  }
  // A null entry counts as an existing key that holds no values.
  if (key->is_null()) return ValueError(valueName, Errc::NotFound);
  if (!key->is_object()) return KeyError(keyPath, "registry store " + path + " is malformed");
  const json::Json* value = FindFolded(*key, valueName);
  if (!value) return ValueError(valueName, Errc::NotFound);
  if (!value->is_object()) return ValueError(valueName, "registry store " + path + " is malformed");
  const json::Json* type = FindFolded(*value, "type");
  if (!type || !type->is_string()) return ValueError(valueName, "registry store " + path + " is malformed");
  const std::string& t = type->get_ref<const std::string&>();
  // Every other type is refused with UnexpectedType, even when its data happens to be a string.
  if (t != "REG_SZ" && t != "REG_EXPAND_SZ") return ValueError(valueName, Errc::UnexpectedType);
  const json::Json* data = FindFolded(*value, "value");
  // A string type with absent or null data reads as the empty string.
  if (!data || data->is_null()) return std::string();
  if (!data->is_string()) return ValueError(valueName, "registry store " + path + " is malformed");
  return data->get<std::string>();
}

}  // namespace olvaris::platform::registry
