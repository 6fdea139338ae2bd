#include "internal/gqlengine/pool.h"

#include <algorithm>

namespace olvaris::gqlengine {

WorkerPool::WorkerPool(unsigned threads) {
  threads = std::max(1u, threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
  return pool;
}

void WorkerPool::Push(std::shared_ptr<Item> item) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(item));
  }
  cv_.notify_one();
}

void WorkerPool::PushAll(const std::vector<std::shared_ptr<Item>>& items) {
  {
    std::lock_guard lk(mu_);
    for (const auto& i : items) queue_.push_back(i);
  }
  if (items.size() == 1) cv_.notify_one();
  else cv_.notify_all();
}

void WorkerPool::Loop() {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // A waiting group may have run it already; then the group may be gone.
    if (item->taken.exchange(true)) continue;
    item->fn();
    item->group->Finished();
  }
}

void TaskGroup::Run(std::function<void()> fn) {
  auto item = std::make_shared<WorkerPool::Item>();
  item->fn = std::move(fn);
  item->group = this;
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  items_.push_back(item);
  pool_.Push(std::move(item));
}

void TaskGroup::RunEach(std::size_t n, std::function<void(std::size_t)> fn) {
  if (n == 0) return;
  auto shared = std::make_shared<std::function<void(std::size_t)>>(std::move(fn));
  std::vector<std::shared_ptr<WorkerPool::Item>> batch;
  batch.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto item = std::make_shared<WorkerPool::Item>();
    item->fn = [shared, i] { (*shared)(i); };
    item->group = this;
    batch.push_back(item);
    items_.push_back(std::move(item));
  }
  {
    std::lock_guard lk(mu_);
    pending_ += n;
  }
  pool_.PushAll(batch);
}

void TaskGroup::Finished() {
  std::lock_guard lk(mu_);
  if (--pending_ == 0) cv_.notify_all();
}

void TaskGroup::Wait() {
  for (auto& item : items_) {
    if (item->taken.exchange(true)) continue;
    item->fn();
    Finished();
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return pending_ == 0; });
  items_.clear();
}

}  // namespace olvaris::gqlengine
