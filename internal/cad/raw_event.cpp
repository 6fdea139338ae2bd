#include "internal/cad/raw_event.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

namespace olvaris::cad {

namespace detail {
namespace {

// Pieces are kept by size class (powers of two from 256 bytes to 1 MiB), at
// most kMaxPooledBytes in all.
constexpr std::size_t kMaxPooledBytes = 32u << 20;
constexpr int kMinShift = 8, kMaxShift = 20;

int ClassOf(std::size_t size) {
  int shift = kMinShift;
  while ((std::size_t(1) << shift) < size) ++shift;
  return shift;
}

struct Pool {
  std::mutex mu;
  std::vector<void*> free[kMaxShift + 1];
  std::size_t held = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: batches may die after main
  return *pool;
}

// Pieces of the largest class come from the system aligned to their size,
// asking for a huge page: the memory a file's held events take is written
// once, and touching it page by page costs a fault every 4 KiB.
constexpr int kHugeShift = 21;
constexpr std::size_t kHugeSize = std::size_t(1) << kHugeShift;

void* TakeHuge() {
  void* p = ::mmap(nullptr, 2 * kHugeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugeSize - 1) & ~(kHugeSize - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  if (const std::uintptr_t end = start + 2 * kHugeSize; end > aligned + kHugeSize)
    ::munmap(reinterpret_cast<void*>(aligned + kHugeSize), end - aligned - kHugeSize);
  void* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, kHugeSize, MADV_HUGEPAGE);  // a hint: without it the pages are ordinary ones
  return block;
}

}  // namespace

void* TakeMemory(std::size_t size) {
  const int c = ClassOf(size);
  if (c == kHugeShift) return TakeHuge();
  if (c > kMaxShift) return ::operator new(size);
  {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.mu);
    auto& list = pool.free[c];
    if (!list.empty()) {
      void* p = list.back();
      list.pop_back();
      pool.held -= std::size_t(1) << c;
      return p;
    }
  }
  return ::operator new(std::size_t(1) << c);
}

void GiveMemory(void* p, std::size_t size) noexcept {
  if (!p) return;
  const int c = ClassOf(size);
  if (c == kHugeShift) {
    ::munmap(p, kHugeSize);
    return;
  }
  if (c <= kMaxShift) {
    const std::size_t bytes = std::size_t(1) << c;
    Pool& pool = ThePool();
    std::lock_guard lk(pool.mu);
    if (pool.held + bytes <= kMaxPooledBytes) {
      try {
        pool.free[c].push_back(p);
        pool.held += bytes;
        return;
      } catch (...) {
        // No room to remember it: give it back below.
      }
    }
  }
  ::operator delete(p);
}

}  // namespace detail

std::size_t detail::NextTextBlock(std::size_t need, std::size_t& next) {
  const std::size_t size = std::max(need, next);
  next = std::min<std::size_t>(next * 2, 64 * 1024);
  return size;
}

void TextArena::Grow(std::size_t need) {
  const std::size_t size = fixed_ ? std::max(need, next_) : detail::NextTextBlock(need, next_);
  char* block = static_cast<char*>(detail::TakeMemory(size));
  blocks_.emplace_back(block, size);
  held_ += size;
  cur_ = block;  // the rest of the old block is given up
  left_ = size;
}

void TextArena::Release() noexcept {
  for (const auto& [p, size] : blocks_) detail::GiveMemory(p, size);
  blocks_.clear();
  held_ = 0;
}

void RawCadBatch::Add(std::string_view officer, std::string_view dispatchId, utils::Time dispatchTime,
                      utils::Time clearanceTime, std::string_view category, std::string_view metaData,
                      std::optional<std::string_view> caseNumber) {
  RawCadEvent e;
  e.Officer = text_.Store(officer);
  e.DispatchID = text_.Store(dispatchId);
  e.DispatchTime = dispatchTime;
  e.ClearanceTime = clearanceTime;
  e.Category = text_.Store(category);
  e.MetaData = text_.Store(metaData);
  if (caseNumber) e.CaseNumber = text_.Store(*caseNumber);
  events_.push_back(e);
}

}  // namespace olvaris::cad
