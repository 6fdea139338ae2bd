#pragma once
// Value conversions between the model records and the GraphQL wire form:
// output marshalling of times and enums for the executor, and the input
// conversions that argument decoding uses, with their exact messages.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/gqlengine/bind.h"
#include "internal/graphql/model/models.h"

namespace olvaris::graphql {

using Json = utils::json::Json;

// RFC 3339 text at the time's own offset, the shortest exact fraction, "Z"
// for offset zero; nullopt for the zero time.
std::optional<std::string> FormatDate(const Time& t);
// That text as a JSON string, for a time that is not zero.
void AppendDateJson(std::string& out, const Time& t);

// The kind of a decoded input value as messages print it ("bool", "int64",
// "float64", "string", "[]interface {}", "map[string]interface {}", "<nil>").
std::string KindName(const Json& v);

// Boolean!: a Boolean; text equal to "true" ignoring case is true, other
// text false; null is false; anything else "%T is not a bool".
utils::Result<bool> UnmarshalBoolean(const Json& v);
// String!: text; integers and floating-point numbers as decimal text;
// Booleans as "true"/"false"; null as ""; else "%T is not a string".
utils::Result<std::string> UnmarshalString(const Json& v);
// Int!: integers; decimal text; null is 0; else "%T is not an int".
utils::Result<std::int64_t> UnmarshalInt(const Json& v);
// Date: null is absent; "" the zero time; RFC 3339 with or without a
// fraction, or "2006-01-02 15:04:05" read as UTC; else
// "time should be RFC3339Nano formatted string".
utils::Result<std::optional<Time>> UnmarshalDate(const Json& v);
// String: null is absent, else as String!.
utils::Result<std::optional<std::string>> UnmarshalOptionalString(const Json& v);
// [String!]: null is absent; a list element by element; a single value is a
// list of one. On failure *failedIndex is the failing element's position.
utils::Result<std::optional<std::vector<std::string>>> UnmarshalStringList(const Json& v,
                                                                           std::int64_t* failedIndex = nullptr);

// The records of the object types. Held by value (a member, a list element,
// an optional), each is completed as an object of the type bound to it.
template <class T, class... Ts>
inline constexpr bool kOneOf = (std::is_same_v<T, Ts> || ...);
template <class T>
inline constexpr bool kIsRecord =
    kOneOf<T, CadMappings, CadConfig, CadConfigResponse, SetCadConfigResponse, SetCadEnabledResponse,
           TriggerSyncResponse, WriteXmlTemplateFileResponse, CsvHeadersResponse, XmlElement, XmlElementsResponse,
           CadRecordingsWebpageIdResponse, CadSync, CadEvent, CadData, CadRecordingsResponse, SystemInfo,
           CreateConnectionInfoResponse, SnapshotsConfig, SetSnapshotsLocationResponse, SetSnapshotsEnabledResponse>;

}  // namespace olvaris::graphql

namespace olvaris::gqlengine {

// A record of the model: the object it stands for lives as long as the
// value that holds it.
template <class T>
struct Marshal<T, std::enable_if_t<graphql::kIsRecord<T>>> {
  static Resolved Out(const T& v) { return Resolved::Object(&v, TypeKeyOf<T>()); }
  static bool Fits(const TypeRef* t, const Executable& ex) { return bind_detail::FitsObject(t, ex, TypeKeyOf<T>()); }
  static std::string Describe() { return "object record"; }
};

// Date: the zero time is null (and the non-null error for Date!); other
// times are written straight into the response.
template <>
struct Marshal<utils::Time> {
  static Resolved Out(const utils::Time& t) {
    if (graphql::IsZeroTime(t)) return Resolved::Null();
    return Resolved::Written(
        &t, [](std::string& out, const void* p) { graphql::AppendDateJson(out, *static_cast<const utils::Time*>(p)); });
  }
  static bool Fits(const TypeRef* t, const Executable&) { return bind_detail::IsScalar(t, {"Date"}); }
  static std::string Describe() { return "time"; }
};

// A text escaped beforehand: its literal is copied into the response.
template <>
struct Marshal<graphql::EscapedText> {
  static Resolved Out(const graphql::EscapedText& v) {
    return Resolved::Written(
        &v, [](std::string& out, const void* p) { out += static_cast<const graphql::EscapedText*>(p)->Literal(); });
  }
  static bool Fits(const TypeRef* t, const Executable& ex) { return Marshal<std::string>::Fits(t, ex); }
  static std::string Describe() { return "text"; }
};

// A page's rows: a list of CadEvent objects, an empty page no rows.
template <>
struct Marshal<std::shared_ptr<const graphql::CadEventPage>> {
  using Rows = std::vector<graphql::CadEvent>;
  static Resolved Out(const std::shared_ptr<const graphql::CadEventPage>& page) {
    static const Rows kNone;
    return Marshal<Rows>::Out(page ? page->rows : kNone);
  }
  static bool Fits(const TypeRef* t, const Executable& ex) { return Marshal<Rows>::Fits(t, ex); }
  static std::string Describe() { return "page of " + Marshal<Rows>::Describe(); }
};

// Enums: the value's name, written without a validity check.
template <class Traits>
struct Marshal<graphql::TextEnum<Traits>> {
  static Resolved Out(const graphql::TextEnum<Traits>& v) { return Resolved::StringView(v.value); }
  static bool Fits(const TypeRef* t, const Executable&) {
    const TypeRef* leaf = bind_detail::Leaf(t);
    return leaf && leaf->named->kind == TypeKind::Enum && leaf->named->name == Traits::kName;
  }
  static std::string Describe() { return std::string(Traits::kName) + " value"; }
};

}  // namespace olvaris::gqlengine
