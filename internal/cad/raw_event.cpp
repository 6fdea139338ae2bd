#include "internal/cad/raw_event.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

namespace olvaris::cad {

namespace detail {
namespace {

constexpr std::size_t kMaxPooledBytes = 32u << 20;  // kept for reuse, in all
constexpr std::size_t kMaxPooledSize = 1u << 20;    // larger pieces are not kept

struct Pool {
  std::mutex mu;
  std::unordered_map<std::size_t, std::vector<void*>> free;
  std::size_t held = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: batches may die after main
  return *pool;
}

}  // namespace

void* TakeMemory(std::size_t size) {
  if (size <= kMaxPooledSize) {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.mu);
    auto it = pool.free.find(size);
    if (it != pool.free.end() && !it->second.empty()) {
      void* p = it->second.back();
      it->second.pop_back();
      pool.held -= size;
      return p;
    }
  }
  return ::operator new(size);
}

void GiveMemory(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (size <= kMaxPooledSize) {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.mu);
    if (pool.held + size <= kMaxPooledBytes) {
      try {
        pool.free[size].push_back(p);
        pool.held += size;
        return;
      } catch (...) {
        // No room to remember it: give it back below.
      }
    }
  }
  ::operator delete(p);
}

}  // namespace detail

void TextArena::Grow(std::size_t need) {
  // Blocks double from 4 KiB (a small XML incident) up to 64 KiB.
  const std::size_t size = std::max(need, next_);
  next_ = std::min<std::size_t>(next_ * 2, 64 * 1024);
  char* block = static_cast<char*>(detail::TakeMemory(size));
  blocks_.emplace_back(block, size);
  cur_ = block;  // the rest of the old block is given up
  left_ = size;
}

void TextArena::Release() noexcept {
  for (const auto& [p, size] : blocks_) detail::GiveMemory(p, size);
  blocks_.clear();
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
