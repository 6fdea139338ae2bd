// The JSON reader every outside input goes through: any text parses or
// fails cleanly, what parses writes valid JSON that reads back the same, and
// the reading rules (case-folded keys, types) never crash.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/utils/json.h"

using namespace olvaris;
namespace json = utils::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  if (!v.ok()) return 0;
  // Round trip: the written text must parse, and writing that parse again must reproduce it byte
  // for byte.
  const std::string out = json::Write(*v);
  auto back = json::Parse(out);
  fuzz::Check(back.ok(), "written JSON reads back");
  fuzz::Check(json::Write(*back) == out, "writing what was read is stable");
  // Indenting and HTML escaping only add characters, so the pretty form must not be shorter than
  // the compact one.
  fuzz::Check(json::Write(*v, {.indent = 1, .escapeHtml = true}).size() >= out.size(), "indented form");
  if (!v->is_object()) return 0;
  // Each accessor runs on every key with its DecodeError caught separately, so a type mismatch in
  // one accessor does not skip the others. The outer catch covers the constructor.
  try {
    json::ObjectReader r(*v, "fuzz");
    std::string s;
    std::int64_t i = 0;
    int n = 0;
    double d = 0;
    bool b = false;
    std::vector<std::string> list;
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string& k = it.key();
      try {
        r.String(k, s);
      } catch (const json::DecodeError&) {
      }
      try {
        r.Int64(k, i);
      } catch (const json::DecodeError&) {
      }
      try {
        r.Int(k, n);
      } catch (const json::DecodeError&) {
      }
      try {
        r.Double(k, d);
      } catch (const json::DecodeError&) {
      }
      try {
        r.Bool(k, b);
      } catch (const json::DecodeError&) {
      }
      try {
        r.StringList(k, list);
      } catch (const json::DecodeError&) {
      }
      try {
        (void)r.Object(k);
      } catch (const json::DecodeError&) {
      }
      try {
        (void)r.Array(k);
      } catch (const json::DecodeError&) {
      }
    }
  } catch (const json::DecodeError&) {
  }
  return 0;
}
