#include "cmd/stavelincomponent/service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "cmd/stavelincomponent/detail/run.h"
#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/utils/channel.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"

namespace olvaris::stavelincomponent {

namespace fs = std::filesystem;
using platform::ServiceState;
using utils::Error;
using utils::Result;

namespace {

std::string gProgramPath;

constexpr std::uint32_t kAcceptedControls =
    platform::kAcceptStop | platform::kAcceptShutdown | platform::kAcceptPauseAndContinue;

// After "remove" the wiring task only takes the component's pages down, each
// call bounded by the HTTPS client's time limit; past this the stop goes on.
constexpr auto kWiringStopWait = std::chrono::minutes(5);

platform::ServiceStatus StatusOf(ServiceState state, std::uint32_t accepts = 0) {
  platform::ServiceStatus s;
  s.state = state;
  s.accepts = accepts;
  return s;
}

// A file that is no folder: the path; a folder: "%s is directory".
Result<std::string> RegularFile(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return utils::fs::ErrnoError("stat", p, errno);
  if (S_ISDIR(st.st_mode)) return Error(p + " is directory");
  return p;
}

bool HasExtension(std::string_view p) {
  const auto sep = p.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? p : p.substr(sep + 1);
  return last.find('.') != std::string_view::npos;
}

// A run of the service that reported stopped may still be ending: it gives
// up the service before its process ends (its last log lines still go to
// disk, long under load), and the lock goes only with the process.
constexpr auto kEndingRunWait = std::chrono::seconds(10);
constexpr auto kEndingRunPoll = std::chrono::milliseconds(20);

// A second instance beside the service (a console run) would register the
// pages and start its own CAD work before failing on the taken port. Held
// until the process ends. A service being started waits for a previous run
// that is still ending; a console run does not wait.
Error TakeInstanceLock(bool console) {
  const std::string path = env::ProgramFolder(gProgramPath) + "/" + kInstanceLockFile;
  static utils::Fd held;
  utils::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return utils::fs::ErrnoError("open", path, errno);
  const auto deadline = std::chrono::steady_clock::now() + (console ? std::chrono::seconds(0) : kEndingRunWait);
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return utils::fs::ErrnoError("flock", path, errno);
    if (std::chrono::steady_clock::now() >= deadline)
      return Error("another instance of the service program runs (it holds " + path + ")");
    std::this_thread::sleep_for(kEndingRunPoll);
  }
  held = std::move(fd);
  return {};
}

}  // namespace

void SetProgramPath(std::string path) { gProgramPath = std::move(path); }

Result<std::string> exePath() { return ExePathOf(gProgramPath); }

Result<std::string> ExePathOf(std::string_view started) {
  if (started.empty()) return Error("program path is empty");
  fs::path p(started);
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return Error("getwd: " + ec.message());
    p = cwd / p;
  }
  std::string abs = p.lexically_normal().string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();

  auto plain = RegularFile(abs);
  if (plain || HasExtension(abs)) return plain;
  return RegularFile(abs + ".exe");
}

Error installService(const std::string& name, const std::string& displayName, const std::string& description) {
  auto exe = exePath();
  if (!exe) return exe.error();
  auto m = platform::ServiceManager::Connect();
  if (!m) return m.error();
  if (auto old = m->OpenService(name)) {
    log::Warn("service already exists, deleting it before proceeding with install...");
    if (auto err = old->Delete()) log::Fatal("failed to delete service", err);
    old->Close();
  }
  platform::ServiceConfig cfg;
  cfg.displayName = displayName;
  cfg.description = description;
  cfg.startType = platform::kStartManual;
  cfg.errorControl = platform::kErrorIgnore;
  auto svc = m->CreateService(name, *exe, cfg);
  if (!svc) log::Fatal("failed to create service", svc.error());
  svc->Close();
  m->Disconnect();
  return {};
}

Error removeService(const std::string& name) {
  auto m = platform::ServiceManager::Connect();
  if (!m) return m.error();
  auto svc = m->OpenService(name);
  if (!svc) return Error("service " + name + " is not installed");
  if (auto err = svc->Delete()) log::Fatal("failed to delete service", err);
  svc->Close();
  m->Disconnect();
  return {};
}

Error startService(const std::string& name) {
  auto m = platform::ServiceManager::Connect();
  if (!m) return m.error();
  auto svc = m->OpenService(name);
  if (!svc) return Error::Wrap("could not access service", svc.error());
  Error result;
  if (auto err = svc->Start({"is", "manual-started"})) result = Error::Wrap("could not start service", err);
  svc->Close();
  m->Disconnect();
  return result;
}

Error controlService(const std::string& name, std::uint32_t control, ServiceState wanted) {
  auto m = platform::ServiceManager::Connect();
  if (!m) return m.error();
  auto svc = m->OpenService(name);
  if (!svc) return Error::Wrap("could not access service", svc.error());
  auto status = svc->Control(control);
  if (!status) return Error::Wrap("could not send control=" + std::to_string(control), status.error());
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  platform::ServiceStatus st = *status;
  while (st.state != wanted) {
    if (std::chrono::steady_clock::now() > deadline)
      return Error("timeout waiting for service to go to state=" + std::to_string(static_cast<std::uint32_t>(wanted)));
    std::this_thread::sleep_for(kControlPoll);
    auto q = svc->Query();
    if (!q) return Error::Wrap("could not retrieve service status", q.error());
    st = *q;
  }
  svc->Close();
  m->Disconnect();
  return {};
}

void runService(const std::string& name, bool console) {
  if (Error e = TakeInstanceLock(console)) log::Fatal("failed to start the service", e);
  log::Info("starting service");
  auto handler = std::make_unique<stavelinComponentService>();
  Error err = console ? platform::RunConsole(name, *handler) : platform::RunService(name, *handler);
  if (err) log::Error("service failed", err);
  // A wiring task that outlived the bounded stop wait is left to the end of
  // the process (main ends it with _Exit, which waits for no thread), so
  // that the stop stays bounded.
  if (handler->WiringRunning()) (void)handler.release();
}

std::pair<bool, std::uint32_t> stavelinComponentService::Execute(const std::vector<std::string>& /*args*/,
                                                                 platform::ChangeRequests& requests,
                                                                 platform::StatusReports& status) {
  status.Send(StatusOf(ServiceState::StartPending));
  status.Send(StatusOf(ServiceState::Running, kAcceptedControls));

  // Shared with the wiring task, which may outlive a bounded wait below.
  auto stopChan = std::make_shared<utils::Channel<std::string>>(0);
  tasks_.Go([stopChan, task = detail::CurrentWiringTask()](std::stop_token) { task(*stopChan); });

  while (auto c = requests.Receive()) {
    bool leave = false;
    switch (c->cmd) {
      case platform::kControlStop:
      case platform::kControlShutdown:
        leave = true;
        break;
      case platform::kControlPause:
        status.Send(StatusOf(ServiceState::Paused, kAcceptedControls));
        break;
      case platform::kControlContinue:
        status.Send(StatusOf(ServiceState::Running, kAcceptedControls));
        break;
      case platform::kControlInterrogate:
        status.Send(c->currentStatus);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status.Send(c->currentStatus);
        break;
      default:
        log::Error("unexpected control request", Error(), "command", c->cmd);
        break;
    }
    if (leave) break;
  }

  stopChan->Send("remove");
  if (!tasks_.WaitFor(kWiringStopWait)) log::Warn("component did not finish stopping in time, stopping anyway");
  status.Send(StatusOf(ServiceState::StopPending));
  return {false, 0};
}

}  // namespace olvaris::stavelincomponent
