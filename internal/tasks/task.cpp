/*
 * Runs a task body and turns any exception that escapes it into a fatal log entry carrying the
 * exception's text.
 */
#include "internal/tasks/task.h"

#include <exception>

#include "internal/log/log.h"

namespace olvaris::tasks {

void RecoverAndSendCrashTelemetry(const std::function<void()>& body) {
  std::string what;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown";
  }
  log::Fatal("Sending crash telemetry", utils::Error(what));
}

}  // namespace olvaris::tasks
