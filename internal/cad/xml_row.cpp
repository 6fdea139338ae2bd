/*
 * Interns XML element names and parent/name paths as dense ids, and makes each path's "a>b>c" text
 * and quoted JSON key once, on first use. It can also rank the texts made so far, so sorting
 * compares integers. XmlRow keeps one row as path/value entries, with generation stamps and slots,
 * so Clear is constant time and Set replaces a value in place. Fill a row with Set, order it with
 * Sort, then size a buffer with JsonBound for WriteJson.
 */
#include "internal/cad/xml_row.h"

#include <algorithm>
#include <cstring>

#include "internal/cad/text.h"
#include "internal/utils/json.h"

namespace olvaris::cad::detail {

// names_ is a deque, so appending never moves earlier strings and the string_view keys in nameIds_
// stay valid.
std::uint32_t XmlPaths::Name(std::string_view name) {
  auto it = nameIds_.find(name);
  if (it != nameIds_.end()) return it->second;
  names_.emplace_back(name);
  const auto id = std::uint32_t(names_.size() - 1);
  nameIds_.emplace(names_.back(), id);
  return id;
}

std::uint32_t XmlPaths::Path(std::uint32_t parent, std::uint32_t name) {
  // Parent in the high half, name in the low, e.g. parent 1 and name 2 give 0x0000000100000002; a
  // root's parent kNoId fills the high half with ones.
  const std::uint64_t key = (std::uint64_t(parent) << 32) | name;
  auto it = pathIds_.find(key);
  if (it != pathIds_.end()) return it->second;
  paths_.push_back(Info{parent, name});
  const auto id = std::uint32_t(paths_.size() - 1);
  pathIds_.emplace(key, id);
  return id;
}

const std::string& XmlPaths::Text(std::uint32_t path) {
  Info& info = paths_[path];
  if (info.texted) return info.text;
  std::vector<std::uint32_t> chain;
  // Collects leaf to root; reading it backwards gives e.g. "Export>Incidents>Incident".
  for (std::uint32_t p = path; p != kNoId; p = paths_[p].parent) chain.push_back(p);
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) text += '>';
    text += names_[paths_[*it].name];
  }
  info.text = std::move(text);
  info.texted = true;
  texted_.push_back(path);
  return info.text;
}

void XmlPaths::Rank() {
  std::vector<std::uint32_t> order = texted_;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t x, std::uint32_t y) { return paths_[x].text < paths_[y].text; });
  // Ranks are places in the sorted order of every made text; texts made later keep kNoId until the
  // next call.
  for (std::size_t i = 0; i < order.size(); ++i) paths_[order[i]].rank = std::uint32_t(i);
  ranked_ = texted_.size();
  unrankedSorts_ = 0;
}

const std::string& XmlPaths::JsonKey(std::uint32_t path) {
  Info& info = paths_[path];
  if (info.key.empty()) info.key = utils::json::Quote(Text(path), true);
  return info.key;
}

void XmlRow::Set(std::uint32_t path, std::string_view value) {
  if (path >= stamp_.size()) {
    // Sized to cover every interned path plus 64 spare, so later paths rarely resize; new stamps
    // start at 0.
    stamp_.resize(std::max<std::size_t>(path + 1, paths_.size()) + 64, 0);
    slot_.resize(stamp_.size(), 0);
  }
  if (stamp_[path] == gen_) {
    entries_[slot_[path]].second = value;
    return;
  }
  stamp_[path] = gen_;
  slot_[path] = std::uint32_t(entries_.size());
  entries_.emplace_back(path, value);
}

std::optional<std::string_view> XmlRow::Mapped(std::size_t m) const {
  const std::uint32_t p = mappingPath_[m];
  if (p == kNoId || p >= stamp_.size() || stamp_[p] != gen_) return std::nullopt;
  return entries_[slot_[p]].second;
}

void XmlRow::Sort() {
  paths_.PrepareSort(entries_);
  std::sort(entries_.begin(), entries_.end(),
            [&](const auto& a, const auto& b) { return paths_.TextLess(a.first, b.first); });
  // Sorting moves entries, so slots are rebuilt for Set and Mapped to find them.
  for (std::size_t i = 0; i < entries_.size(); ++i) slot_[entries_[i].first] = std::uint32_t(i);
}

std::size_t XmlRow::JsonBound() const {
  std::size_t n = 2;
  // The initial 2 covers the braces of an empty row; each entry adds 2 for its separator and
  // colon.
  for (const auto& [path, value] : entries_) n += paths_.JsonKey(path).size() + 2 + JsonStringBound(value.size());
  return n;
}

char* XmlRow::WriteJson(char* out) const {
  if (entries_.empty()) {
    std::memcpy(out, "{}", 2);
    return out + 2;
  }
  char sep = '{';
  for (const auto& [path, value] : entries_) {
    *out++ = sep;
    sep = ',';
    const std::string& key = paths_.JsonKey(path);
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = ':';
    out = WriteJsonString(out, value, true);
  }
  *out++ = '}';
  return out;
}

std::string XmlRow::Print() const {
  // Produces e.g. "map[a>b:v a>c:w]", in entry order.
  std::string out = "map[";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ' ';
    out += paths_.Text(entries_[i].first);
    out += ':';
    out += entries_[i].second;
  }
  out += ']';
  return out;
}

}  // namespace olvaris::cad::detail
