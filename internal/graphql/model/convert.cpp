/*
 * Implements the convert.h conversions: date output for the response and the lenient input
 * conversions that argument decoding wraps. Each input conversion accepts several JSON kinds per
 * target type. It returns a utils::Result whose messages name the value's kind through KindName.
 * The list conversion reuses the text conversion element by element and reports which element
 * failed.
 */
#include "internal/graphql/model/convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "internal/gqlengine/json_writer.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql {

// Escaping happens once, when the text is built, so the response writer can copy Literal() without
// escaping the text again.
EscapedText::EscapedText(std::string text) : text_(std::move(text)) {
  literal_.clear();
  gqlengine::AppendJsonString(literal_, text_);
}

std::optional<std::string> FormatDate(const Time& t) {
  if (IsZeroTime(t)) return std::nullopt;
  return utils::FormatRfc3339(t, -1);
}

void AppendDateJson(std::string& out, const Time& t) {
  // The buffer holds the formatted time plus an opening and a closing quote; n is the length of
  // the time alone, so n + 2 bytes are appended.
  char buf[utils::kRfc3339MaxSize + 2];
  buf[0] = '"';
  std::size_t n = utils::FormatRfc3339To(buf + 1, t, -1);
  buf[n + 1] = '"';  // digits, signs, colons and letters only: nothing to escape
  out.append(buf, n + 2);
}

std::string KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
      return "int64";
    case Json::value_t::number_unsigned:
      return "uint64";
    case Json::value_t::number_float:
      return "float64";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "[]interface {}";
    case Json::value_t::object:
      return "map[string]interface {}";
    default:
      return "unknown";
  }
}

namespace {

// The shortest decimal text that reads back as d, never with an exponent.
std::string FloatText(double d) {
  char buf[512];
  // Fixed notation without a precision gives the shortest text that reads back as d, e.g. 0.1 as
  // "0.1"; std::to_string is the fallback on failure.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(d);
  return std::string(buf, r.ptr);
}

}  // namespace

utils::Result<bool> UnmarshalBoolean(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Only text equal to true ignoring case is true, so "TRUE" is true while "yes" or "1" is false,
  // not an error.
  if (v.is_string()) return utils::json::EqualFold(v.get_ref<const std::string&>(), "true");
  if (v.is_null()) return false;
  return utils::Error(KindName(v) + " is not a bool");
}

utils::Result<std::string> UnmarshalString(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return FloatText(v.get<double>());
    case Json::value_t::boolean:
      return std::string(v.get<bool>() ? "true" : "false");
    case Json::value_t::null:
      return std::string();
    default:
      return utils::Error(KindName(v) + " is not a string");
  }
}

utils::Result<std::int64_t> UnmarshalInt(const Json& v) {
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and
  // range-checked below against INT64_MAX.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(INT64_MAX))
      return utils::Error("strconv.ParseInt: parsing \"" + std::to_string(u) + "\": value out of range");
    return std::int64_t(u);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::int64_t n = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars accepts a leading minus but not a plus, so one plus is skipped here. The syntax
    // check below then rejects "+-5", and an empty text or a lone "+" fails through b == e.
    if (b != e && *b == '+') ++b;  // a leading plus is allowed
    auto r = std::from_chars(b, e, n);
    // Text such as "99999999999999999999" is out of range; "ten" or "20x" is invalid syntax, the
    // latter because r.ptr stops before the end.
    if (r.ec == std::errc::result_out_of_range)
      return utils::Error("strconv.ParseInt: parsing " + utils::QuoteGo(s) + ": value out of range");
    if (r.ec != std::errc() || r.ptr != e || b == e || (b != s.data() && *b == '-'))
      return utils::Error("strconv.ParseInt: parsing " + utils::QuoteGo(s) + ": invalid syntax");
    return n;
  }
  if (v.is_null()) return std::int64_t(0);
  return utils::Error(KindName(v) + " is not an int");
}

utils::Result<std::optional<Time>> UnmarshalDate(const Json& v) {
  const utils::Error bad("time should be RFC3339Nano formatted string");
  // Null and an empty text differ: null gives no date, while "" gives a present zero time, which
  // FormatDate and the Date marshaller write as null.
  if (v.is_null()) return std::optional<Time>();
  if (!v.is_string()) return bad;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return std::optional<Time>(kZeroTime);
  if (auto t = utils::ParseRfc3339(s); t.ok()) return std::optional<Time>(*t);
  // "2006-01-02 15:04:05", no zone: read as UTC.
  auto digitsAt = [&](std::initializer_list<int> pos) {
    for (int p : pos)
      if (s[p] < '0' || s[p] > '9') return false;
    return true;
  };
  if (s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':' &&
      digitsAt({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})) {
    std::string rfc = s;
    // For example 2026-01-27 12:36:11 becomes 2026-01-27T12:36:11Z and is parsed as UTC.
    rfc[10] = 'T';
    rfc += 'Z';
    if (auto t = utils::ParseRfc3339(rfc); t.ok()) return std::optional<Time>(*t);
  }
  return bad;
}

utils::Result<std::optional<std::string>> UnmarshalOptionalString(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = UnmarshalString(v);
  if (!s.ok()) return s.error();
  return std::optional<std::string>(std::move(*s));
}

utils::Result<std::optional<std::vector<std::string>>> UnmarshalStringList(const Json& v, std::int64_t* failedIndex) {
  using Out = std::optional<std::vector<std::string>>;
  if (v.is_null()) return Out();
  std::vector<std::string> out;
  if (!v.is_array()) {
    auto s = UnmarshalString(v);
    if (!s.ok()) {
      if (failedIndex) *failedIndex = 0;
      return s.error();
    }
    out.push_back(std::move(*s));
    return Out(std::move(out));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto s = UnmarshalString(v[i]);
    if (!s.ok()) {
      if (failedIndex) *failedIndex = std::int64_t(i);
      return s.error();
    }
    out.push_back(std::move(*s));
  }
  return Out(std::move(out));
}

}  // namespace olvaris::graphql
