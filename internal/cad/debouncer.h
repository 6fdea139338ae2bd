#pragma once
// Per-key quiet timers: an action runs once its key has had no new call for
// the whole duration. Each call restarts the key's timer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace olvaris::cad {

class Debouncer {
 public:
  Debouncer() = default;
  // Stops every pending timer and ends the timer thread.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Replaces the key's pending timer (if any) by a new one for `delay`.
  // When it fires, the key's entry is removed and `action` runs on a thread
  // of its own, so a slow action holds up no other timer.
  void Debounce(const std::string& key, std::chrono::milliseconds delay, std::function<void()> action);
  // Stops every pending timer; an action already begun runs on.
  void StopAll();

  // Keys with a pending timer.
  std::size_t Pending() const;

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> action;
  };
  void Run();

  mutable std::mutex mu;
  std::condition_variable cv_;
  std::map<std::string, Timer> timers;
  bool ending_ = false;
  std::thread thread_;
};

std::shared_ptr<Debouncer> NewDebouncer();

}  // namespace olvaris::cad
