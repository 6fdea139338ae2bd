#pragma once
// The JSON rules every peer and file of the component follows.
// Reading: keys match without regard to letter case (an exact key wins over
// case-folded ones; among case-folded ones the later wins), null is the same
// as absent, unknown keys are ignored, a value of the wrong type is an error.
// Writing: keys in insertion order, invalid UTF-8 replaced by U+FFFD,
// optionally with <, > and & escaped as \u003c, \u003e, \u0026.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::utils::json {

using Json = nlohmann::ordered_json;

class DecodeError : public Exception {
 public:
  explicit DecodeError(const std::string& m) : Exception(m) {}
};

// The deepest nesting of arrays and objects that Parse accepts.
inline constexpr int kMaxDepth = 64;

// Parses JSON text (object order kept; of duplicate keys the first position
// and the last value). Error text names the position. Deeper nesting than
// kMaxDepth is an error, so parsed values are safe to copy and print.
Result<Json> Parse(std::string_view text);

// Letter case folded the way key matching needs it (ASCII and Unicode simple
// folding are the same for the keys this component meets: ASCII only).
bool EqualFold(std::string_view a, std::string_view b);

// The JSON type name used in error texts: "string", "number", "object", ...
std::string TypeName(const Json& v);

// Reads the members of one JSON object. Every getter returns false when the
// key is absent or null and leaves `out` untouched; a wrong type throws
// DecodeError naming the key.
class ObjectReader {
 public:
  // `v` must be an object or null (null reads as an empty object); anything
  // else throws DecodeError.
  explicit ObjectReader(const Json& v, std::string context = {});

  // The member for `key` per the matching rule, or nullptr (absent or null).
  const Json* Find(std::string_view key) const;

  bool String(std::string_view key, std::string& out) const;
  bool Int64(std::string_view key, std::int64_t& out) const;  // integers only, no fraction or exponent
  bool Int(std::string_view key, int& out) const;
  bool Double(std::string_view key, double& out) const;
  bool Bool(std::string_view key, bool& out) const;
  bool StringList(std::string_view key, std::vector<std::string>& out) const;
  // The raw member when present and non-null, type checked by the caller.
  const Json* Object(std::string_view key) const;  // throws unless object
  const Json* Array(std::string_view key) const;   // throws unless array

  [[noreturn]] void Fail(std::string_view key, const Json& got, std::string_view want) const;

 private:
  const Json* obj_;
  std::string context_;
};

struct WriteOptions {
  int indent = -1;          // -1: compact; n: n blanks per level
  bool escapeHtml = false;  // escape <, > and & inside strings
};

// Serialises `v`; never throws on invalid UTF-8 (it is replaced).
std::string Write(const Json& v, WriteOptions opts = {});

// One JSON string literal, quotes included, invalid UTF-8 replaced.
std::string Quote(std::string_view s, bool escapeHtml = false);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace olvaris::utils::json
