#pragma once
// The service program's service side and its installer/controller commands.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/service_control.h"
#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::stavelincomponent {

inline constexpr const char* kServiceName = "QuembraOlvaris";
inline constexpr const char* kServiceDisplayName = "QUEMBRA Olvaris Service";
inline constexpr const char* kServiceDescription = "QUEMBRA Olvaris";
// Held locked in the program's folder while the service or a console run
// runs: one instance per installation.
inline constexpr const char* kInstanceLockFile = "QuembraOlvaris.lock";

// How long controlService waits for the wanted state, and how often it looks.
inline constexpr auto kControlWait = std::chrono::seconds(10);
inline constexpr auto kControlPoll = std::chrono::milliseconds(300);

// The program path as started (the first command-line element); main sets it.
void SetProgramPath(std::string path);

// The absolute path of the running program, from the path as started. A path
// whose last element has no extension and names no file is tried with ".exe"
// appended, as the installed program may be named either way.
utils::Result<std::string> exePath();
utils::Result<std::string> ExePathOf(std::string_view started);

utils::Error installService(const std::string& name, const std::string& displayName, const std::string& description);
utils::Error removeService(const std::string& name);
utils::Error startService(const std::string& name);
utils::Error controlService(const std::string& name, std::uint32_t control, platform::ServiceState wanted);
// Runs the service handler under the service dispatcher, or in the console,
// once the installation's instance lock is taken (a fatal end when another
// instance holds it; as the service, after waiting up to 10 s for a previous
// run that is still ending).
void runService(const std::string& name, bool console);

// The service handler; Execute is the run loop. The handler owns the wiring
// task and joins it when it goes.
class stavelinComponentService : public platform::ServiceHandler {
 public:
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args, platform::ChangeRequests& requests,
                                         platform::StatusReports& status) override;
  // The wiring task has not ended (the stop gave up waiting for it).
  bool WiringRunning() const { return tasks_.Running() > 0; }

 private:
  tasks::TaskGroup tasks_;  // last: the wiring task
};

}  // namespace olvaris::stavelincomponent
