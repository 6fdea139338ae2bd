#pragma once
// One dispatch as read from a CAD file, and the batches in which the parser
// hands them to the matcher.
//
// The texts of a batch's events live in storage owned by the batch: a CSV
// file gives millions of events, and one heap string per field, freed on the
// matcher's thread, would cost more than reading the file. The views stay
// valid while the batch lives (also across moves of the batch); copy a text
// into a std::string to keep it longer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/timefmt.h"

namespace olvaris::cad {

struct RawCadEvent {
  std::string_view Officer;
  std::string_view DispatchID;
  utils::Time DispatchTime;   // keeps the offset written in the file
  utils::Time ClearanceTime;  // keeps the offset written in the file
  std::string_view Category;
  std::string_view MetaData;                   // the whole row as JSON: sorted keys, string values, <>& escaped
  std::optional<std::string_view> CaseNumber;  // present (maybe empty) when the row has the column
};

namespace detail {
// Memory of finished batches is kept for the next ones (up to a bound) instead
// of going back to the system: the parser fills a batch while the matcher
// frees the previous one, and fresh pages for every batch cost more than the
// parsing itself.
void* TakeMemory(std::size_t size);
void GiveMemory(void* p, std::size_t size) noexcept;

// The size of the next text block when `need` bytes do not fit: blocks double
// from kFirstTextBlock (`next` starts there) up to 64 KiB, or hold `need`
// when larger.
inline constexpr std::size_t kFirstTextBlock = 1024;
std::size_t NextTextBlock(std::size_t need, std::size_t& next);

template <class T>
struct RecyclingAllocator {
  using value_type = T;
  RecyclingAllocator() = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) {}  // NOLINT
  T* allocate(std::size_t n) { return static_cast<T*>(TakeMemory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { GiveMemory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const RecyclingAllocator<U>&) const {
    return true;
  }
};
}  // namespace detail

// Append-only text storage in blocks that never move.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& o) noexcept
      : blocks_(std::move(o.blocks_)), cur_(o.cur_), left_(o.left_), held_(o.held_), next_(o.next_), fixed_(o.fixed_) {
    o.blocks_.clear();
    o.cur_ = nullptr;
    o.left_ = o.held_ = 0;
  }
  TextArena& operator=(TextArena&& o) noexcept {
    if (this != &o) {
      Release();
      blocks_ = std::move(o.blocks_);
      cur_ = o.cur_;
      left_ = o.left_;
      held_ = o.held_;
      next_ = o.next_;
      fixed_ = o.fixed_;
      o.blocks_.clear();
      o.cur_ = nullptr;
      o.left_ = o.held_ = 0;
    }
    return *this;
  }
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() { Release(); }

  std::string_view Store(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > left_) Grow(s.size());
    char* p = cur_;
    if (s.size() <= 32) {
      for (std::size_t i = 0; i < s.size(); ++i) p[i] = s[i];
    } else {
      std::char_traits<char>::copy(p, s.data(), s.size());
    }
    cur_ += s.size();
    left_ -= s.size();
    return std::string_view(p, s.size());
  }
  // Memory held by the blocks.
  std::size_t BytesHeld() const { return held_; }
  // Every later block takes `bytes`, or what a text needs when more.
  void FixBlocks(std::size_t bytes) {
    next_ = bytes;
    fixed_ = true;
  }
  // Makes room for `bytes` in one block; later blocks are no smaller.
  void Reserve(std::size_t bytes) {
    if (bytes <= left_) return;
    next_ = std::max(next_, bytes);
    Grow(bytes);
  }

  // Room for up to `bound` bytes written in place, then EndWrite with the
  // end of what was written.
  char* BeginWrite(std::size_t bound) {
    if (bound > left_) Grow(bound);
    return cur_;
  }
  std::string_view EndWrite(char* end) {
    const std::size_t n = std::size_t(end - cur_);
    char* p = cur_;
    cur_ = end;
    left_ -= n;
    return std::string_view(p, n);
  }

 private:
  void Grow(std::size_t need);
  void Release() noexcept;
  std::vector<std::pair<char*, std::size_t>> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t held_ = 0;
  std::size_t next_ = detail::kFirstTextBlock;
  bool fixed_ = false;
};

// The events the matcher takes in one go.
using RawCadEvents = std::span<const RawCadEvent>;

// A list of events with the storage of their texts. A batch may carry
// several parts that the matcher takes one at a time (an XML file's
// incidents, which share one batch's storage for the hand-over); a batch
// without marked parts is one part, also when empty.
class RawCadBatch {
 public:
  RawCadBatch() = default;
  RawCadBatch(RawCadBatch&&) noexcept = default;
  RawCadBatch& operator=(RawCadBatch&&) noexcept = default;
  RawCadBatch(const RawCadBatch&) = delete;
  RawCadBatch& operator=(const RawCadBatch&) = delete;

  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const RawCadEvent& operator[](std::size_t i) const { return events_[i]; }
  const RawCadEvent& front() const { return events_.front(); }
  const RawCadEvent& back() const { return events_.back(); }
  auto begin() const { return events_.cbegin(); }
  auto end() const { return events_.cend(); }
  const RawCadEvent* data() const { return events_.data(); }

  std::size_t PartCount() const {
    if (partEnds_.empty()) return 1;
    return partEnds_.size() + (events_.size() > partEnds_.back() ? 1 : 0);
  }
  RawCadEvents Part(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : partEnds_[i - 1];
    const std::size_t to = i < partEnds_.size() ? partEnds_[i] : events_.size();
    return RawCadEvents(events_.data() + from, to - from);
  }
  // The events added since the previous part end make a part (nothing when none were).
  void EndPart() {
    const std::size_t last = partEnds_.empty() ? 0 : partEnds_.back();
    if (events_.size() > last) partEnds_.push_back(std::uint32_t(events_.size()));
  }
  // Drops the events from `n` on; their texts stay stored while the batch lives.
  void Truncate(std::size_t n) {
    if (n >= events_.size()) return;
    events_.erase(events_.begin() + std::ptrdiff_t(n), events_.end());
    while (!partEnds_.empty() && partEnds_.back() > n) partEnds_.pop_back();
  }

  // Adds an event whose texts are copied into the batch.
  void Add(std::string_view officer, std::string_view dispatchId, utils::Time dispatchTime, utils::Time clearanceTime,
           std::string_view category, std::string_view metaData, std::optional<std::string_view> caseNumber);

  // Building in place: the texts of a pushed event must come from Store or EndWrite.
  void PushBack(const RawCadEvent& e) { events_.push_back(e); }
  std::string_view Store(std::string_view s) { return text_.Store(s); }
  char* BeginWrite(std::size_t bound) { return text_.BeginWrite(bound); }
  std::string_view EndWrite(char* end) { return text_.EndWrite(end); }
  void Reserve(std::size_t n) { events_.reserve(n); }
  void ReserveParts(std::size_t n) { partEnds_.reserve(n); }
  void ReserveText(std::size_t bytes) { text_.Reserve(bytes); }
  void FixTextBlocks(std::size_t bytes) { text_.FixBlocks(bytes); }
  // Memory held, roughly.
  std::size_t Bytes() const {
    return events_.capacity() * sizeof(RawCadEvent) + partEnds_.capacity() * sizeof(std::uint32_t) + text_.BytesHeld();
  }

 private:
  std::vector<RawCadEvent, detail::RecyclingAllocator<RawCadEvent>> events_;
  std::vector<std::uint32_t, detail::RecyclingAllocator<std::uint32_t>> partEnds_;  // event index after each part
  TextArena text_;
};

// Records per CSV batch, batches the sync run's queue holds (BatchQueue).
inline constexpr std::size_t kCsvBatchSize = 5000;
inline constexpr std::size_t kBatchQueueCapacity = 5000;

}  // namespace olvaris::cad
