#pragma once
// Test helpers for the service control layer.
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/platform/service_control.h"

namespace olvaris::platform::testing {

// Kills the process of the service `name` in the database `db`, if it runs:
// a service left running by a failed test must not outlive it.
inline void KillServiceLeftRunning(const std::string& db, std::string_view name) {
  if (auto m = ServiceManager::ConnectAt(db)) {
    if (auto s = m->OpenService(name)) {
      if (auto st = s->Query(); st && st->processId > 0) ::kill(pid_t(st->processId), SIGKILL);
    }
  }
}

}  // namespace olvaris::platform::testing
