#pragma once
// A group of long-lived tasks that share one stop request: each task runs
// under the crash hook, gets the group's stop token, and the owner waits for
// all of them to end.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/utils/waitgroup.h"

namespace olvaris::utils {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Requests stop and waits for every task.
  ~TaskGroup();

  // Starts body on a thread of its own (StartTask: an escaping exception is
  // the fatal path).
  void Go(std::function<void(std::stop_token)> body);

  void RequestStop() { stop_.request_stop(); }
  bool StopRequested() const { return stop_.stop_requested(); }
  std::stop_token Token() const { return stop_.get_token(); }

  // Waits until every started task has ended.
  void Wait();
  // False when some task still runs after d (the tasks keep running).
  bool WaitFor(std::chrono::milliseconds d);

 private:
  void JoinEnded();

  std::stop_source stop_;
  WaitGroup running_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Sleeps for d unless a stop is requested first; false when stopped.
bool SleepFor(std::stop_token token, std::chrono::milliseconds d);

}  // namespace olvaris::utils
