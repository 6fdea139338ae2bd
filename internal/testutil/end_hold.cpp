#include "internal/testutil/end_hold.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cstdint>
#include <future>
#include <memory>

namespace olvaris::testutil {

EndHold::EndHold(pid_t pid, std::chrono::milliseconds hold) : pid_(pid) {
  // Shared: a task's body is copyable, a promise is not.
  auto seized = std::make_shared<std::promise<bool>>();
  auto answer = seized->get_future();
  tracer_.Go([this, hold, seized](std::stop_token) {
    const bool ok = ::ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) == 0;
    seized->set_value(ok);
    if (ok) Trace(hold);
    done_ = true;
  });
  seized_ = answer.get();
}

EndHold::~EndHold() {
  if (!done_) ::kill(pid_, SIGKILL);
  tracer_.Wait();
}

void EndHold::Trace(std::chrono::milliseconds hold) {
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, __WALL) != pid_ || !WIFSTOPPED(st)) return;
    if (st >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      held_ = true;
      std::this_thread::sleep_for(hold);
      ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
      return;
    }
    // A signal on its way passes on; a group stop (PTRACE_EVENT_STOP) is resumed.
    const int sig = st >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(st);
    ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(std::intptr_t(sig)));
  }
}

}  // namespace olvaris::testutil
