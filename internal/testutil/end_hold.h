#pragma once
// Holds a process at its end for a while, before the kernel closes its files:
// the locks it took stay taken that long, as when its end is slow under load.
#include <sys/types.h>

#include <atomic>
#include <chrono>

#include "internal/tasks/taskgroup.h"

namespace olvaris::testutil {

// Traces the process's main thread, the one that ends the process, from the
// moment it is made. Not every machine lets a test trace (Seized() says).
class EndHold {
 public:
  EndHold(pid_t pid, std::chrono::milliseconds hold);
  // Kills a process that has not reached its end (a test that failed before).
  ~EndHold();
  EndHold(const EndHold&) = delete;
  EndHold& operator=(const EndHold&) = delete;

  bool Seized() const { return seized_; }
  // The process reached its end while traced.
  bool Held() const { return held_; }

 private:
  void Trace(std::chrono::milliseconds hold);

  pid_t pid_;
  bool seized_ = false;
  std::atomic<bool> held_{false};
  std::atomic<bool> done_{false};
  // One task: every ptrace call comes from the thread that seized the process.
  tasks::TaskGroup tracer_;
};

}  // namespace olvaris::testutil
