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
  // Whether `a`'s text sorts before `b`'s, by their places in the order of
  // the texts made so far where both have one: rows sort the same few keys
  // over and over, and comparing long texts with a shared start was most of
  // the cost of a row.
  bool TextLess(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = paths_[a].rank, rb = paths_[b].rank;
    if (ra != kNoId && rb != kNoId) return ra < rb;
    return Text(a) < Text(b);
  }
  // Makes the text of each path and ranks the texts made so far when the
  // unranked ones are as many as the ranked ones, or have been met in as
  // many sorts as there are texts: ranking costs no more than the
  // comparisons it saves.
  template <class Entries>
  void PrepareSort(const Entries& entries) {
    bool unranked = false;
    for (const auto& e : entries) {
      Text(e.first);
      unranked = unranked || paths_[e.first].rank == kNoId;
    }
    if (!unranked) return;
    if (++unrankedSorts_ >= texted_.size() || texted_.size() >= 2 * ranked_) Rank();
  }

 private:
  struct Info {
    std::uint32_t parent, name;
    std::uint32_t rank = kNoId;  // place among the ranked texts
    bool texted = false;
    std::string text, key;  // made on first use
  };
  void Rank();
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, std::uint32_t> nameIds_;
  std::vector<Info> paths_;
  std::unordered_map<std::uint64_t, std::uint32_t> pathIds_;
  std::vector<std::uint32_t> texted_;  // paths whose text was made, in that order
  std::size_t ranked_ = 0;             // the first this many of texted_ are ranked
  std::size_t unrankedSorts_ = 0;      // sorts that met an unranked text since the last ranking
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
