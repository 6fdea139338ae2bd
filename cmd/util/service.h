#pragma once
// The tool's side of the service: the service program run as a child with
// one command word, and the service's state from the service control layer
// the service program itself uses.
#include <string>
#include <vector>

#include "internal/platform/service_control.h"
#include "internal/utils/error.h"

namespace olvaris::util {

// Runs <installation folder>/QuembraOlvaris with `word` as its only argument,
// in the installation folder, with the tool's environment, nothing on its
// input and no time limit. The program reports failures in its own log and
// on its standard error: its ERROR and FATAL lines are logged again by the
// tool (and their texts added to `reported` when given). Error "command %q
// failed: ..." when it cannot be started or exits with another code than 0.
utils::Error runCommand(const std::string& word, std::vector<std::string>* reported = nullptr);

// The service record; the caller closes it.
utils::Result<platform::Service> getService();
bool serviceExists();
// True only when the service reports running; every failure is false.
bool isServiceRunning();
// Has the service program stop a service that is not stopped (running,
// paused, starting); done only once the service reports stopped and its
// process has ended. A stop that the service does not finish in time is an
// error that gives the reason.
utils::Error stopIfRunning();

// Refuses while a service program runs from the installation folder (a
// console run included): its program must not be replaced or deleted.
utils::Error CheckProgramNotRunning();

}  // namespace olvaris::util
