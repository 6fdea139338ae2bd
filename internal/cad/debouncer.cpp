#include "internal/cad/debouncer.h"

#include <vector>

namespace olvaris::cad {

std::shared_ptr<Debouncer> NewDebouncer() { return std::make_shared<Debouncer>(); }

Debouncer::~Debouncer() {
  {
    std::lock_guard lk(mu);
    ending_ = true;
    timers.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void Debouncer::Debounce(const std::string& key, std::chrono::milliseconds delay, std::function<void()> action) {
  {
    std::lock_guard lk(mu);
    if (ending_) return;
    // The entry is replaced as a whole: the superseded timer is gone with
    // it, so it can neither fire nor remove its successor.
    timers[key] = Timer{std::chrono::steady_clock::now() + delay, std::move(action)};
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

void Debouncer::StopAll() {
  {
    std::lock_guard lk(mu);
    timers.clear();
  }
  cv_.notify_all();
}

std::size_t Debouncer::Pending() const {
  std::lock_guard lk(mu);
  return timers.size();
}

void Debouncer::Run() {
  std::unique_lock lk(mu);
  while (!ending_) {
    if (timers.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto next = timers.begin();
    for (auto it = timers.begin(); it != timers.end(); ++it)
      if (it->second.due < next->second.due) next = it;
    // A copy: the entry may go while the lock is released in the wait.
    const auto due = next->second.due;
    if (due > std::chrono::steady_clock::now()) {
      cv_.wait_until(lk, due);
      continue;  // the map may have changed meanwhile
    }
    // Fired: the entry goes under the lock, the action runs without it.
    std::function<void()> action = std::move(next->second.action);
    timers.erase(next);
    lk.unlock();
    std::thread(std::move(action)).detach();
    lk.lock();
  }
}

}  // namespace olvaris::cad
