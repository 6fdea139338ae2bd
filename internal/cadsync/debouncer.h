#pragma once
// Per-key quiet timers: an action runs once its key has had no new call for
// the whole duration. Each call restarts the key's timer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "internal/utils/clock.h"

namespace olvaris::cadsync {

class Debouncer {
 public:
  // The timers run on `clock`, which outlives the debouncer.
  explicit Debouncer(utils::Clock& clock = utils::SteadyClock()) : clock_(clock) {}
  // Stops every pending timer, drops fired actions not yet begun and ends
  // both threads (an action already begun is waited for). Never from inside
  // an action: the owner outlives its actions.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Replaces the key's pending timer (if any) by a new one for `delay`.
  // When it fires, the key's entry is removed and `action` is queued for the
  // debouncer's one action thread, which runs fired actions one at a time in
  // firing order. A slow action therefore delays later ones but never
  // holds up a timer, and a flood of files costs no threads.
  void Debounce(const std::string& key, std::chrono::milliseconds delay, std::function<void()> action);
  // Stops every pending timer; an action that has fired still runs.
  void StopAll();

  // Keys with a pending timer.
  std::size_t Pending() const;
  // Fired actions not yet finished (the running one included).
  std::size_t Fired() const;

 private:
  using Slot = std::pair<utils::Clock::TimePoint, std::uint64_t>;  // due, then call order
  struct Timer {
    Slot slot;
    std::function<void()> action;
  };
  void RunTimers();
  void RunActions();
  void StartThreadsLocked();

  utils::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable timerCv_;
  std::condition_variable actionCv_;
  std::map<std::string, Timer> timers_;
  std::map<Slot, std::string> byDue_;  // the keys of `timers_`, soonest first
  std::uint64_t calls_ = 0;
  std::deque<std::function<void()>> fired_;
  bool running_ = false;  // an action of `fired_`'s front is under way
  bool ending_ = false;
  std::jthread timerThread_;
  std::jthread actionThread_;
};

std::unique_ptr<Debouncer> NewDebouncer(utils::Clock& clock = utils::SteadyClock());

}  // namespace olvaris::cadsync
