#pragma once
// Long-lived tasks. An exception escaping a task body is this language's
// "panic": the crash hook turns it into the logger's fatal path with crash
// telemetry instead of ending the process silently.
#include <functional>

namespace olvaris::tasks {

// Runs `body`; an escaping exception calls log::Fatal("Sending crash
// telemetry", error whose text is the exception's what() or "unknown").
void RecoverAndSendCrashTelemetry(const std::function<void()>& body);

}  // namespace olvaris::tasks
