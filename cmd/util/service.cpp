#include "cmd/util/service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "cmd/util/settings.h"
#include "internal/log/log.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"
#include "internal/utils/json.h"
#include "internal/utils/process.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using platform::ServiceState;
using utils::Error;

namespace {

// A launched service takes its record's lock within the start window; a
// stopped one ends its process right after its last report.
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kExitWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(100);

// The way a child's end reads: "exit status 1", "signal: killed".
std::string ExitText(const utils::ProcessResult& r) {
  if (r.signal != 0) return "signal: " + utils::ToLower(::strsignal(r.signal));
  return "exit status " + std::to_string(r.exitCode);
}

// The child's ERROR and FATAL log lines, as "message: error".
std::vector<std::string> ReportedErrors(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    auto j = utils::json::Parse(line);
    if (!j || !j->is_object()) continue;
    const auto level = j->find("level");
    if (level == j->end() || !level->is_string() || (*level != "ERROR" && *level != "FATAL")) continue;
    std::string text;
    if (const auto m = j->find("message"); m != j->end() && m->is_string()) text = m->get<std::string>();
    if (const auto e = j->find("error"); e != j->end() && e->is_object()) {
      if (const auto em = e->find("message"); em != e->end() && em->is_string() && !em->get<std::string>().empty())
        text += ": " + em->get<std::string>();
    }
    out.push_back(text);
  }
  return out;
}

template <class Pred>
bool WaitFor(Pred done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

ServiceState StateOf(const platform::Service& s) {
  auto st = s.Query();
  return st ? st->state : ServiceState::Stopped;
}

// Whether a service program running from `folder` (as the service or in the
// console) holds its instance lock.
utils::Result<bool> InstanceLockHeld(const std::string& folder) {
  const std::string path = folder + "/" + kInstanceLockFile;
  utils::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return false;  // never run from here, or no such folder
  if (::flock(fd.fd, LOCK_SH | LOCK_NB) == 0) return false;
  if (errno == EWOULDBLOCK) return true;
  return utils::fs::ErrnoError("flock", path, errno);
}

}  // namespace

Error runCommand(const std::string& word, std::vector<std::string>* reported) {
  const std::string failed = "command " + utils::QuoteGo(word) + " failed: ";
  auto folder = InstallationFolder();
  if (!folder) return Error(failed + folder.error().message());
  utils::ProcessOptions o;
  o.captureOutput = true;
  // The tool's own working folder may be gone (an installer run from the
  // folder it replaced); the program's folder is there.
  struct stat st {};
  if (::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) o.workDir = *folder;
  auto r = utils::RunProcess({*folder + "/" + kServiceProgram, word}, o);
  if (!r) return Error(failed + r.error().message());
  for (const auto& text : ReportedErrors(r->output)) {
    log::Error("the service program reported an error", Error(text), "command", word);
    if (reported != nullptr) reported->push_back(text);
  }
  if (r->exitCode != 0) return Error(failed + ExitText(*r));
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
  return st && st->state == ServiceState::Running;
}

Error stopIfRunning() {
  auto s = getService();
  if (!s) return {};
  const bool ran = s->Active();
  // A launch under way takes no controls yet.
  WaitFor([&] { return StateOf(*s) != ServiceState::StartPending; }, kStartWait);
  if (StateOf(*s) != ServiceState::Stopped) {
    std::vector<std::string> reported;
    if (Error e = runCommand("stop", &reported)) return e;
    if (const ServiceState now = StateOf(*s); now != ServiceState::Stopped) {
      std::string why = reported.empty() ? "it reports state=" + std::to_string(std::uint32_t(now)) : reported.back();
      return Error("the service did not stop: " + why);
    }
  }
  // Stopped is reported just before its process ends.
  const Error notEnded("the service reports stopped but its process has not ended");
  if (!WaitFor([&] { return !s->Active(); }, kExitWait)) return notEnded;
  // The process gives up the service before it ends (its last log lines
  // still go to disk, long under load) and holds the instance lock until
  // then: a console run or the next start would find it taken, and the
  // upgrade or removal would take it for a console run.
  if (ran) {
    auto folder = InstallationFolder();
    if (!folder) return folder.error();
    Error lockError;
    const bool ended = WaitFor(
        [&] {
          auto held = InstanceLockHeld(*folder);
          if (!held) lockError = held.error();
          return !held || !*held;
        },
        kExitWait);
    if (lockError) return lockError;
    if (!ended) return notEnded;
  }
  s->Close();
  return {};
}

Error CheckProgramNotRunning() {
  auto folder = InstallationFolder();
  if (!folder) return folder.error();
  auto held = InstanceLockHeld(*folder);
  if (!held) return held.error();
  if (*held)
    return Error("the service program in " + utils::QuoteGo(*folder) + " is running (" + kServiceProgram +
                 " debug?); stop it first");
  return {};
}

}  // namespace olvaris::util
