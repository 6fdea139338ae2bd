/*
 * Parses JSON through the library's event interface into an ordered document. A Builder keeps a
 * stack of open containers, caps how deep they nest and settles duplicate keys once per object.
 * Text with invalid UTF-8 is repaired before parsing. ObjectReader then reads one object's members
 * under the component's matching rules and throws DecodeError on a wrong type. Writing goes
 * through the library's dump, and a byte-level pass over the finished text escapes the separators
 * and, optionally, HTML characters.
 */
#include "internal/utils/json.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "internal/utils/utf8.h"

namespace olvaris::utils::json {

namespace {

// Builds the document from the library's parse events. Objects are filled
// without the ordered map's per-insert key search (quadratic in the number of
// keys); duplicates are settled once per object as the library would settle
// them: the first position, the last value. Nesting is bounded, so no later
// copy or print of a parsed value can exhaust the stack.
class Builder {
 public:
  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool v) { return Put(Json(v)); }
  bool number_integer(std::int64_t v) { return Put(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return Put(Json(v)); }
  bool number_float(double v, const std::string&) { return Put(Json(v)); }
  bool string(std::string& v) { return Put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return Put(Json(std::move(v))); }
  bool start_object(std::size_t) { return Open(true); }
  // A key event only records the name; the value event that follows pairs it with the value in
  // Put.
  bool key(std::string& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    // The frame is moved out before it is popped, so the finished object goes into the enclosing
    // frame, or becomes the root when none is left.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return Put(MakeObject(std::move(f.members)));
  }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() {
    Json a(Json::value_t::array);
    a.get_ref<Json::array_t&>() = std::move(frames_.back().items);
    frames_.pop_back();
    return Put(std::move(a));
  }
  // Returning false stops the parse; what remains of the library's message still names the
  // position.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = error_.find("] "); error_.rfind("[json.exception", 0) == 0 && p != std::string::npos)
      error_ = error_.substr(p + 2);
    return false;
  }

  Json& Root() { return root_; }
  const std::string& ErrorText() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    Json::array_t items;
  };

  bool Open(bool object) {
    // The check runs before pushing, so 64 open containers are allowed and the 65th start event
    // fails. The library then returns false without a parse_error call, leaving this text in
    // error_.
    if (frames_.size() >= std::size_t(kMaxDepth)) {
      error_ = "JSON nesting is deeper than the limit of " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.emplace_back().object = object;
    return true;
  }

  // Values go to the innermost open frame, under its pending key for an object, or become the root
  // when no frame is open.
  bool Put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (frames_.back().object) {
      frames_.back().members.emplace_back(std::move(frames_.back().key), std::move(v));
    } else {
      frames_.back().items.push_back(std::move(v));
    }
    return true;
  }

  // Up to 16 keys, comparing every pair avoids building a hash set; larger objects use a set of
  // views into the member names.
  static bool HasDuplicates(const std::vector<std::pair<std::string, Json>>& m) {
    if (m.size() <= 16) {
      for (std::size_t i = 1; i < m.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (m[i].first == m[j].first) return true;
      return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(m.size());
    for (const auto& kv : m)
      if (!seen.insert(kv.first).second) return true;
    return false;
  }

  static Json MakeObject(std::vector<std::pair<std::string, Json>> members) {
    Json o(Json::value_t::object);
    // Treating the ordered map as its underlying vector lets members be appended without the
    // per-insert key search. This only happens once duplicates are ruled out or settled.
    auto& dst = static_cast<Json::object_t::Container&>(o.get_ref<Json::object_t&>());
    dst.reserve(members.size());
    if (!HasDuplicates(members)) {
      for (auto& [k, v] : members) dst.emplace_back(std::move(k), std::move(v));
      return o;
    }
    // Maps each key to its last index, so the value comes from the last occurrence while the loop
    // places it at the first. Example: a:1, b:2, a:3 gives at = {a:2, b:1}, then (a,3) and (b,2);
    // the third member is skipped as already placed.
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < members.size(); ++i) at[members[i].first] = i;
    std::vector<char> placed(members.size(), 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t winner = at[members[i].first];
      if (placed[winner]) continue;
      placed[winner] = 1;
      // The key is copied, not moved, because the views in at still point at the member names.
      dst.emplace_back(members[i].first, std::move(members[winner].second));
    }
    return o;
  }

  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

Result<Json> ParseValid(std::string_view text) {
  Builder b;
  bool ok = Json::sax_parse(text.begin(), text.end(), &b);
  if (!ok) return Error(b.ErrorText().empty() ? std::string("invalid JSON") : b.ErrorText());
  return std::move(b.Root());
}

}  // namespace

Result<Json> Parse(std::string_view text) {
  // Invalid UTF-8 inside strings reads as U+FFFD instead of failing the
  // whole document (the structure itself is ASCII, so this is exact).
  bool valid = true;
  // A first pass only checks validity, so valid text is parsed in place without a copy. DecodeRune
  // returning 0 marks an invalid sequence.
  for (std::size_t i = 0; i < text.size() && valid;) {
    std::uint32_t r;
    const std::size_t n = DecodeRune(text, i, r);
    valid = n != 0;
    i += n;
  }
  if (!valid) {
    const std::string fixed = ToValidUtf8(text);
    return ParseValid(fixed);
  }
  return ParseValid(text);
}

// Lower-cases ASCII letters only; bytes of multibyte UTF-8 pass through unchanged.
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "discarded";
    // Integer, unsigned and floating values all report as number.
    default:
      return "number";
  }
}

static const Json& EmptyObject() {
  static const Json e = Json::object();
  return e;
}

ObjectReader::ObjectReader(const Json& v, std::string context) : obj_(&v), context_(std::move(context)) {
  // Null points the reader at a shared empty object, so every getter finds nothing. Otherwise the
  // reader keeps the address of v, which must outlive it.
  if (v.is_null()) {
    obj_ = &EmptyObject();
  } else if (!v.is_object()) {
    throw DecodeError("cannot decode " + TypeName(v) + " into object" +
                      (context_.empty() ? std::string() : " " + context_));
  }
}

const Json* ObjectReader::Find(std::string_view key) const {
  // A null member counts as absent, so it neither matches nor hides another.
  const Json* folded = nullptr;
  // An exact match returns at once. A case-folded match is remembered and replaced by later ones,
  // so the last folded key wins. Example: keys Name then NAME, looked up as name, give NAME.
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    if (it->is_null()) continue;
    if (it.key() == key) return &*it;
    if (EqualFold(it.key(), key)) folded = &*it;
  }
  return folded;
}

void ObjectReader::Fail(std::string_view key, const Json& got, std::string_view want) const {
  std::string where = context_.empty() ? std::string(key) : context_ + "." + std::string(key);
  throw DecodeError("cannot decode " + TypeName(got) + " into field " + where + " of type " + std::string(want));
}

bool ObjectReader::String(std::string_view key, std::string& out) const {
  const Json* v = Find(key);
  if (!v) return false;
  if (!v->is_string()) Fail(key, *v, "string");
  out = v->get<std::string>();
  return true;
}

bool ObjectReader::Int64(std::string_view key, std::int64_t& out) const {
  const Json* v = Find(key);
  if (!v) return false;
  // is_number_integer is also true for unsigned values, hence their exclusion here.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Unsigned values above the int64 maximum fall through to Fail, as do floats and every other
    // type.
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      out = std::int64_t(u);
      return true;
    }
  }
  Fail(key, *v, "int64");
}

bool ObjectReader::Int(std::string_view key, int& out) const {
  std::int64_t v = 0;
  if (!Int64(key, v)) return false;
  // The range error needs the original value for its message, so the key is looked up again.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) Fail(key, *Find(key), "int");
  out = int(v);
  return true;
}

bool ObjectReader::Double(std::string_view key, double& out) const {
  const Json* v = Find(key);
  if (!v) return false;
  if (!v->is_number()) Fail(key, *v, "float64");
  out = v->get<double>();
  return true;
}

bool ObjectReader::Bool(std::string_view key, bool& out) const {
  const Json* v = Find(key);
  if (!v) return false;
  if (!v->is_boolean()) Fail(key, *v, "bool");
  out = v->get<bool>();
  return true;
}

bool ObjectReader::StringList(std::string_view key, std::vector<std::string>& out) const {
  const Json* v = Find(key);
  if (!v) return false;
  if (!v->is_array()) Fail(key, *v, "[]string");
  // Elements are gathered in a local vector so out stays untouched when one throws. Null elements
  // read as empty strings.
  std::vector<std::string> r;
  for (const auto& e : *v) {
    if (e.is_null()) {
      r.emplace_back();
      continue;
    }
    if (!e.is_string()) Fail(key, e, "string");
    r.push_back(e.get<std::string>());
  }
  out = std::move(r);
  return true;
}

const Json* ObjectReader::Object(std::string_view key) const {
  const Json* v = Find(key);
  if (v && !v->is_object()) Fail(key, *v, "object");
  return v;
}

const Json* ObjectReader::Array(std::string_view key) const {
  const Json* v = Find(key);
  if (v && !v->is_array()) Fail(key, *v, "array");
  return v;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r;
    const std::size_t n = DecodeRune(s, i, r);
    // Each byte DecodeRune rejects becomes its own U+FFFD and the scan resumes at the next byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// <, >, & and the line/paragraph separators appear in serialised JSON only
// inside strings, so escaping them in the finished text is exact.
static std::string PostEscape(std::string text, bool escapeHtml) {
  std::string out;
  out.reserve(text.size());
  // Bytes E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029 and are always escaped;
  // <, > and & are escaped only with escapeHtml.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escapeHtml && (c == '<' || c == '>' || c == '&')) {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Write(const Json& v, WriteOptions opts) {
  // UTF-8 is kept raw, not escaped to ASCII, and invalid sequences are replaced instead of
  // throwing; the post-escape pass runs on the result.
  return PostEscape(v.dump(opts.indent, ' ', false, Json::error_handler_t::replace), opts.escapeHtml);
}

std::string Quote(std::string_view s, bool escapeHtml) {
  // A lone string serialises to its quoted literal, so Quote reuses Write's escaping.
  return Write(Json(std::string(s)), {.indent = -1, .escapeHtml = escapeHtml});
}

}  // namespace olvaris::utils::json
