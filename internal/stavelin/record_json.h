#pragma once
// Helpers of the record coders (records.cpp, nats_records.cpp): lists and
// nested objects through the records' own ToJson and FromJson.
#include <string_view>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::stavelin {

template <class T>
utils::json::Json ArrayOf(const std::vector<T>& v) {
  utils::json::Json a = utils::json::Json::array();
  for (const auto& e : v) a.push_back(ToJson(e));
  return a;
}

// Replaces `out` with the elements of the JSON array `a`.
template <class T>
void ReadElements(const utils::json::Json& a, std::vector<T>& out) {
  out.clear();
  for (const auto& e : a) {
    T v{};
    FromJson(e, v);
    out.push_back(std::move(v));
  }
}

// Reads an array member into `out` through FromJson of its elements.
template <class T>
void ReadArray(const utils::json::ObjectReader& r, std::string_view key, std::vector<T>& out) {
  if (const utils::json::Json* a = r.Array(key)) ReadElements(*a, out);
}

template <class T>
void ReadObject(const utils::json::ObjectReader& r, std::string_view key, T& out) {
  if (const utils::json::Json* o = r.Object(key)) FromJson(*o, out);
}

}  // namespace olvaris::stavelin
