#pragma once
// One list of a record's JSON members that serves both directions, so that a
// key is named once: Write puts the keys in list order, Read follows the
// reading rules of ObjectReader (letter case ignored, null = absent, unknown
// keys ignored, a wrong type throws DecodeError naming the record and key).
//
//   constexpr utils::json::Fields kRangeFields{"Range", Member("startIndex", &Range::StartIndex),
//                                                      Member("numberOfElements", &Range::NumberOfElements)};
//
// Member types: std::string, bool, std::int64_t, int, std::uint32_t and enums
// over it (range checked), std::vector<std::string>, std::map<std::string,
// std::string> (keys as written, null values skipped), std::optional of these
// (absent: written as null, left empty when read), Json (taken as it is), and
// records or vectors of records: through the table given as the third
// argument of Member, else through the record's own ToJson and FromJson.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::utils::json {

// No nested table: a record member goes through ADL's ToJson and FromJson.
struct ViaAdl {};

template <class T, class M, class Codec = ViaAdl>
struct Field {
  using Record = T;
  const char* key;
  M T::*member;
  const Codec* codec = nullptr;
};

template <class T, class M>
constexpr Field<T, M> Member(const char* key, M T::*member) {
  return {key, member};
}

// A record member (or a vector of records) coded by the table `codec`.
template <class T, class M, class Codec>
constexpr Field<T, M, Codec> Member(const char* key, M T::*member, const Codec& codec) {
  return {key, member, &codec};
}

namespace fields_detail {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};
template <class M>
struct IsVector : std::false_type {};
template <class M>
struct IsVector<std::vector<M>> : std::true_type {};

template <class M>
constexpr bool kIsScalar =
    std::is_same_v<M, std::string> || std::is_same_v<M, bool> || std::is_same_v<M, std::int64_t> ||
    std::is_same_v<M, int> || std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::vector<std::string>> ||
    std::is_same_v<M, std::map<std::string, std::string>> || std::is_enum_v<M>;

template <class M, class Codec>
Json Encode(const M& v, const Codec* codec) {
  if constexpr (std::is_same_v<M, Json>) {
    return v;
  } else if constexpr (IsOptional<M>::value) {
    return v ? Encode(*v, codec) : Json(nullptr);
  } else if constexpr (std::is_enum_v<M>) {
    return static_cast<std::underlying_type_t<M>>(v);
  } else if constexpr (kIsScalar<M>) {
    return v;
  } else if constexpr (IsVector<M>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Encode(e, codec));
    return a;
  } else if constexpr (std::is_same_v<Codec, ViaAdl>) {
    return ToJson(v);
  } else {
    return codec->Write(v);
  }
}

template <class M, class Codec>
void DecodeRecord(const Json& j, M& out, const Codec* codec) {
  if constexpr (std::is_same_v<Codec, ViaAdl>)
    FromJson(j, out);
  else
    codec->Read(j, out);
}

inline bool ReadUint32(const ObjectReader& r, std::string_view key, std::uint32_t& out) {
  std::int64_t v = 0;
  if (!r.Int64(key, v)) return false;
  if (v < 0 || v > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
    throw DecodeError(std::string(key) + " out of range");
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Reads the member `key` into `out`; false (and `out` untouched) when absent.
template <class M, class Codec>
bool Decode(const ObjectReader& r, std::string_view key, M& out, const Codec* codec) {
  if constexpr (std::is_same_v<M, Json>) {
    const Json* v = r.Find(key);
    if (v) out = *v;
    return v != nullptr;
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type v{};
    if (!Decode(r, key, v, codec)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return r.String(key, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    return r.Bool(key, out);
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return r.Int64(key, out);
  } else if constexpr (std::is_same_v<M, int>) {
    return r.Int(key, out);
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return ReadUint32(r, key, out);
  } else if constexpr (std::is_enum_v<M>) {
    static_assert(std::is_same_v<std::underlying_type_t<M>, std::uint32_t>);
    std::uint32_t v = 0;
    if (!ReadUint32(r, key, v)) return false;
    out = static_cast<M>(v);
    return true;
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    return r.StringList(key, out);
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    const Json* o = r.Object(key);
    if (o == nullptr) return false;
    out.clear();
    for (auto it = o->begin(); it != o->end(); ++it) {
      if (it.value().is_null()) continue;
      if (!it.value().is_string()) r.Fail(std::string(key) + "." + it.key(), it.value(), "string");
      out[it.key()] = it.value().template get<std::string>();
    }
    return true;
  } else if constexpr (IsVector<M>::value) {
    const Json* a = r.Array(key);
    if (a == nullptr) return false;
    out.clear();
    for (const auto& e : *a) {
      typename M::value_type v{};
      DecodeRecord(e, v, codec);
      out.push_back(std::move(v));
    }
    return true;
  } else {
    const Json* o = r.Object(key);
    if (o == nullptr) return false;
    DecodeRecord(*o, out, codec);
    return true;
  }
}

}  // namespace fields_detail

template <class... Fs>
class Fields {
 public:
  using Record = typename std::tuple_element_t<0, std::tuple<Fs...>>::Record;

  // `context` names the record in decode errors.
  constexpr explicit Fields(const char* context, Fs... fields) : context_(context), fields_(fields...) {}

  Json Write(const Record& v) const {
    Json j = Json::object();
    WriteMembers(j, v);
    return j;
  }

  // Appends the members to the object `j` in list order.
  void WriteMembers(Json& j, const Record& v) const {
    std::apply([&](const auto&... f) { ((j[f.key] = fields_detail::Encode(v.*f.member, f.codec)), ...); }, fields_);
  }

  // Reads `j` (an object, or null for none) over `out`: members the text
  // lacks keep their values.
  void Read(const Json& j, Record& out) const { ReadMembers(ObjectReader(j, context_), out); }

  // Parses `text` and reads it over `out`; the error is Parse's or the
  // DecodeError's text.
  Error ReadText(std::string_view text, Record& out) const {
    auto parsed = Parse(text);
    if (!parsed) return parsed.error();
    try {
      Read(*parsed, out);
    } catch (const DecodeError& e) {
      return Error(e.what());
    }
    return {};
  }

  void ReadMembers(const ObjectReader& r, Record& out) const {
    std::apply([&](const auto&... f) { (fields_detail::Decode(r, f.key, out.*f.member, f.codec), ...); }, fields_);
  }

  const char* Context() const { return context_; }

 private:
  const char* context_;
  std::tuple<Fs...> fields_;
};

}  // namespace olvaris::utils::json
