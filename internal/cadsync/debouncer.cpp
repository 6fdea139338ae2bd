/*
 * Implements per-key quiet timers with two threads that share one mutex. Debounce stores each
 * key's due time and action in `timers_` and indexes the key in `byDue_`, ordered by due time and
 * then by call number. RunTimers sleeps on the injected clock until the soonest entry falls due,
 * then moves its action to the `fired_` queue. RunActions takes queued actions one at a time and
 * runs each with the lock released. The destructor sets `ending_`, drops everything not yet begun
 * and joins both threads.
 */
#include "internal/cadsync/debouncer.h"

namespace olvaris::cadsync {

std::unique_ptr<Debouncer> NewDebouncer(utils::Clock& clock) { return std::make_unique<Debouncer>(clock); }

Debouncer::~Debouncer() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
    timers_.clear();
    byDue_.clear();
    fired_.clear();
  }
  timerCv_.notify_all();
  actionCv_.notify_all();
  // Joined only after both notifications, so each thread wakes, sees `ending_` and leaves its
  // loop; an action already running is waited for here.
  if (timerThread_.joinable()) timerThread_.join();
  if (actionThread_.joinable()) actionThread_.join();
}

void Debouncer::StartThreadsLocked() {
  // Started lazily, under the lock, by the first Debounce, so a debouncer that is never used
  // starts no threads.
  if (!timerThread_.joinable()) timerThread_ = std::jthread([this] { RunTimers(); });
  if (!actionThread_.joinable()) actionThread_ = std::jthread([this] { RunActions(); });
}

void Debouncer::Debounce(const std::string& key, std::chrono::milliseconds delay, std::function<void()> action) {
  {
    std::lock_guard lk(mu_);
    if (ending_) return;
    // The entry is replaced as a whole: the superseded timer is gone with
    // it, so it can neither fire nor remove its successor.
    auto [it, fresh] = timers_.try_emplace(key);
    if (!fresh) byDue_.erase(it->second.slot);
    // The call counter breaks ties. Two keys due at the same instant get distinct `byDue_` keys
    // and fire in call order; with equal keys, the second emplace would be ignored.
    it->second.slot = Slot{clock_.Now() + delay, ++calls_};
    it->second.action = std::move(action);
    byDue_.emplace(it->second.slot, key);
    StartThreadsLocked();
  }
  timerCv_.notify_all();
}

void Debouncer::StopAll() {
  {
    std::lock_guard lk(mu_);
    timers_.clear();
    byDue_.clear();
  }
  timerCv_.notify_all();
}

std::size_t Debouncer::Pending() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

std::size_t Debouncer::Fired() const {
  std::lock_guard lk(mu_);
  // An action already popped from `fired_` but still running is counted through `running_`, so
  // Fired reaches zero only after it returns.
  return fired_.size() + (running_ ? 1 : 0);
}

void Debouncer::RunTimers() {
  std::unique_lock lk(mu_);
  while (!ending_) {
    if (byDue_.empty()) {
      timerCv_.wait(lk);
      continue;
    }
    const auto next = byDue_.begin();
    const auto due = next->first.first;
    if (due > clock_.Now()) {
      // Debounce and StopAll notify this condition variable, so a newly sooner entry or an emptied
      // map is seen before the old due time.
      clock_.WaitUntil(timerCv_, lk, due);
      continue;  // the map may have changed meanwhile
    }
    // Fired: the entry goes under the lock; the action thread runs it.
    auto it = timers_.find(next->second);
    fired_.push_back(std::move(it->second.action));
    timers_.erase(it);
    byDue_.erase(next);
    actionCv_.notify_one();
  }
}

void Debouncer::RunActions() {
  std::unique_lock lk(mu_);
  for (;;) {
    actionCv_.wait(lk, [&] { return ending_ || !fired_.empty(); });
    // Actions still queued at shutdown are dropped, not run.
    if (ending_) return;
    std::function<void()> action = std::move(fired_.front());
    fired_.pop_front();
    running_ = true;
    // The lock is released while the action runs, so Debounce, the timer thread and the getters
    // are not held up by it.
    lk.unlock();
    action();
    lk.lock();
    running_ = false;
  }
}

}  // namespace olvaris::cadsync
