#include "cmd/util/service.h"

#include <cstring>

#include "cmd/util/settings.h"
#include "internal/utils/process.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;

namespace {

// The way a child's end reads: "exit status 1", "signal: killed".
std::string exitText(const utils::ProcessResult& r) {
  if (r.signal != 0) return "signal: " + utils::ToLower(::strsignal(r.signal));
  return "exit status " + std::to_string(r.exitCode);
}

}  // namespace

Error runCommand(const std::string& word) {
  const std::string failed = "command " + utils::QuoteGo(word) + " failed: ";
  auto folder = installationFolder();
  if (!folder) return Error(failed + folder.error().message());
  utils::ProcessOptions o;
  o.captureOutput = true;  // taken and dropped: the program logs to its own file
  auto r = utils::RunProcess({*folder + "/" + kServiceProgram, word}, o);
  if (!r) return Error(failed + r.error().message());
  if (r->exitCode != 0) return Error(failed + exitText(*r));
  return {};
}

utils::Result<platform::Service> getService() {
  auto m = platform::ServiceManager::Connect();
  if (!m) return Error::Wrap("failed to connect to service manager", m.error());
  auto s = m->OpenService(kServiceName);
  m->Disconnect();
  if (!s) return Error::Wrap("failed to access service", s.error());
  return *s;
}

bool serviceExists() {
  auto s = getService();
  if (!s) return false;
  s->Close();
  return true;
}

bool isServiceRunning() {
  auto s = getService();
  if (!s) return false;
  auto st = s->Query();
  s->Close();
  return st && st->state == platform::ServiceState::Running;
}

Error stopIfRunning() {
  if (isServiceRunning()) return runCommand("stop");
  return {};
}

}  // namespace olvaris::util
