#pragma once
// A clock that stands still until the test moves it on, for the tests of
// timers and polling tasks: what fires when follows from the test's own
// steps, never from how fast the machine runs.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "internal/utils/clock.h"

namespace olvaris::testutil {

class ManualClock final : public utils::Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }

  // Moves the time on by d and wakes every waiter.
  void Advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
    sleepers_.notify_all();
    for (auto* cv : waiting_) cv->notify_all();
  }

  // Whether some waiter waits for exactly t: a way to know that a timer set
  // from Now() has been set, without sleeping.
  bool Awaits(TimePoint t) const {
    std::lock_guard lk(mu_);
    return deadlines_.count(t) > 0;
  }

  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, TimePoint t) override {
    {
      std::lock_guard g(mu_);
      if (now_ >= t) return;
      deadlines_.insert(t);
      waiting_.insert(&cv);
    }
    // Advance cannot take the waiter's lock (the waiter takes the clock's
    // under it), so one made between the look above and the wait below is
    // missed: the waiter looks again after kRecheck at the latest.
    cv.wait_for(lk, kRecheck);
    std::lock_guard g(mu_);
    deadlines_.erase(deadlines_.find(t));
    waiting_.erase(waiting_.find(&cv));
  }

  bool SleepUntil(std::stop_token stop, TimePoint t) override {
    std::unique_lock lk(mu_);
    const auto deadline = deadlines_.insert(t);
    sleepers_.wait(lk, stop, [&] { return now_ >= t; });
    deadlines_.erase(deadline);
    return !stop.stop_requested();
  }

 private:
  static constexpr std::chrono::milliseconds kRecheck{5};

  mutable std::mutex mu_;
  std::condition_variable_any sleepers_;
  TimePoint now_{};
  std::multiset<TimePoint> deadlines_;
  std::multiset<std::condition_variable*> waiting_;
};

}  // namespace olvaris::testutil
