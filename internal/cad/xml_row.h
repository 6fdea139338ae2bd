#pragma once
// The element paths of one XML file and the row an incident's combination
// becomes: a map from element path to text, with O(1) replacement by path.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/cad/config.h"
#include "internal/cad/parser.h"

namespace olvaris::cad::detail {

inline constexpr std::uint32_t kNoId = UINT32_MAX;

// Interned element names and paths. A path's text ("a>b>c") is made only
// when a row needs it as a key: elements without text never pay for theirs,
// which in a deep chain would add up to the square of its depth.
class XmlPaths {
 public:
  std::uint32_t Name(std::string_view name);
  // The path of `name` below `parent` (kNoId: a root element).
  std::uint32_t Path(std::uint32_t parent, std::uint32_t name);
  const std::string& Text(std::uint32_t path);
  const std::string& JsonKey(std::uint32_t path);  // quoted, <>& escaped
  std::size_t size() const { return paths_.size(); }

 private:
  struct Info {
    std::uint32_t parent, name;
    std::string text, key;  // made on first use
  };
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, std::uint32_t> nameIds_;
  std::vector<Info> paths_;
  std::unordered_map<std::uint64_t, std::uint32_t> pathIds_;
};

class XmlRow : public Row {
 public:
  // mappingPath: the path id of each mapping (kNoId: names no value).
  // firstGeneration lets tests start the row counter anywhere.
  XmlRow(XmlPaths& paths, const std::uint32_t (&mappingPath)[kMappingCount], std::uint64_t firstGeneration = 0)
      : paths_(paths), mappingPath_(mappingPath), gen_(firstGeneration) {}

  void Clear() {
    ++gen_;
    entries_.clear();
  }
  void Set(std::uint32_t path, std::string_view value);
  // Orders the entries by path text, as the row's JSON lists them.
  void Sort();

  std::optional<std::string_view> Mapped(std::size_t m) const override;
  std::size_t JsonBound() const override;
  char* WriteJson(char* out) const override;
  std::string Print() const override;

 private:
  XmlPaths& paths_;
  const std::uint32_t (&mappingPath_)[kMappingCount];
  // Rows made so far: an entry is in this row when its stamp equals it. 64
  // bits, since one file may make more than 2^32 rows.
  std::uint64_t gen_;
  std::vector<std::uint64_t> stamp_;
  std::vector<std::uint32_t> slot_;
  std::vector<std::pair<std::uint32_t, std::string_view>> entries_;
};

}  // namespace olvaris::cad::detail
