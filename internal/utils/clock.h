#pragma once
// The time source of timers and polling tasks. Production code uses
// SteadyClock(); a test hands in a clock it moves on by hand
// (testutil::ManualClock), so what it checks never depends on how fast the
// machine runs.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace olvaris::utils {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on cv (lk held, released meanwhile) until t has come, cv is
  // notified, or spuriously: as with condition_variable::wait_until, the
  // caller looks at its state again in a loop.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, TimePoint t) = 0;
  // Sleeps until t unless a stop is requested first; false when stopped.
  virtual bool SleepUntil(std::stop_token stop, TimePoint t) = 0;
};

// std::chrono::steady_clock, one for the whole process.
Clock& SteadyClock();

}  // namespace olvaris::utils
