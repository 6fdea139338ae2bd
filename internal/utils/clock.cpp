#include "internal/utils/clock.h"

namespace olvaris::utils {

namespace {

class SteadyClockImpl final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, TimePoint t) override {
    cv.wait_until(lk, t);
  }
  bool SleepUntil(std::stop_token stop, TimePoint t) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait_until(lk, stop, t, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& SteadyClock() {
  // Never destroyed: a task still running while the program exits (the
  // process-wide NATS client's connect task, until the exit handler stops
  // it) sleeps on it after the statics are gone.
  static auto* clock = new SteadyClockImpl();
  return *clock;
}

}  // namespace olvaris::utils
