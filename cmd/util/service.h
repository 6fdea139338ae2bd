#pragma once
// The tool's side of the service: the service program run as a child with
// one command word, and the service's state from the service control layer
// the service program itself uses.
#include <string>

#include "internal/platform/service_control.h"
#include "internal/utils/error.h"

namespace olvaris::util {

// Runs <installation folder>/QuembraOlvaris with `word` as its only argument,
// the tool's environment, nothing on its input or output, and no time
// limit. Error "command %q failed: ..." when it cannot be started or exits
// with another code than 0.
utils::Error runCommand(const std::string& word);

// The service record; the caller closes it.
utils::Result<platform::Service> getService();
bool serviceExists();
// True only when the service reports running; every failure is false.
bool isServiceRunning();
// Has the service program stop a running service; nothing otherwise.
utils::Error stopIfRunning();

}  // namespace olvaris::util
