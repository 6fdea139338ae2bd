#pragma once
// The owner of long-lived tasks: each task runs on a std::jthread under the
// crash hook and gets the group's stop token; the owner stops and joins all
// of them. Owners hold the group as their last member, so its destructor
// ends the tasks before the members they use go away. No task is ever
// detached: destroying or stopping a group from one of its own tasks is a
// fault (it would wait for itself).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "internal/utils/error.h"

namespace olvaris::tasks {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Stop().
  ~TaskGroup();

  // Starts body on a thread of its own under the crash hook (an escaping
  // exception is the fatal path). Threads of tasks that have ended are
  // joined here, so a group that starts many short tasks stays small.
  // A thread the system refuses (at its thread limit) leaves the group as it
  // was: nothing counted, nothing to wait for, body dropped unrun; Go then
  // throws the std::system_error, TryGo returns it as an error with the same
  // code (std::errc::resource_unavailable_try_again).
  void Go(std::function<void(std::stop_token)> body);
  utils::Error TryGo(std::function<void(std::stop_token)> body);

  void RequestStop();
  bool StopRequested() const;
  // The token the tasks started now get.
  std::stop_token Token() const;

  // Waits until every started task has ended and joins their threads.
  void Wait();
  // False when some task still runs after d (the tasks keep running).
  bool WaitFor(std::chrono::milliseconds d);
  // Requests stop, waits for every task, then takes new tasks under a fresh
  // token (for owners that stop and start again).
  void Stop();

  // Tasks started and not yet ended.
  std::size_t Running() const;

 private:
  struct Task {
    std::jthread thread;
    bool ended = false;  // under mu_
  };
  void JoinEndedLocked(std::unique_lock<std::mutex>& lk);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::stop_source stop_;
  std::size_t running_ = 0;
  std::list<Task> tasks_;
};

namespace testing {
// While one lives, every thread a TaskGroup starts is refused as at the
// system's thread limit (for tests of what a caller does then).
class RefuseThreadStarts {
 public:
  RefuseThreadStarts();
  ~RefuseThreadStarts();
  RefuseThreadStarts(const RefuseThreadStarts&) = delete;
  RefuseThreadStarts& operator=(const RefuseThreadStarts&) = delete;
};
}  // namespace testing

// Sleeps for d unless a stop is requested first; false when stopped.
bool SleepFor(std::stop_token token, std::chrono::milliseconds d);
// Sleeps until t unless a stop is requested first; false when stopped.
bool SleepUntil(std::stop_token token, std::chrono::steady_clock::time_point t);

}  // namespace olvaris::tasks
