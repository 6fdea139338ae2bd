// The service's side: the dispatcher that serves a started service's record
// (control socket, status reports, SIGTERM) and the console runner.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "internal/platform/control_socket.h"
#include "internal/platform/service_control.h"
#include "internal/platform/service_records.h"
#include "internal/tasks/taskgroup.h"
#include "internal/utils/strings.h"
#include "internal/utils/fs.h"

namespace olvaris::platform {

using namespace detail;
namespace fs = std::filesystem;
using utils::Error;
using utils::Fd;
using utils::Result;

Result<bool> IsService() {
  const char* n = std::getenv(kServiceNameEnv);
  if (!n) return false;
  if (!RecordKey(n)) return Error(std::string(kServiceNameEnv) + " holds an invalid service name " + utils::QuoteGo(n));
  return true;
}

namespace {

// Turns signals into bytes on a pipe that a thread reads, so the work a
// signal asks for runs outside the signal handler. One set at a time.
std::atomic<int> gSignalPipe{-1};

void OnSignal(int signo) {
  const int saved = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(signo);
    ssize_t ignored = ::write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

class SignalForwarder {
 public:
  SignalForwarder(std::vector<int> signals, std::function<void(int)> onSignal)
      : signals_(std::move(signals)), onSignal_(std::move(onSignal)) {}
  ~SignalForwarder() { Stop(); }

  Error Start() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return utils::fs::ErrnoError("signal pipe", errno);
    sigR_ = Fd(p[0]);
    sigW_ = Fd(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return utils::fs::ErrnoError("signal pipe", errno);
    wakeR_ = Fd(p[0]);
    wakeW_ = Fd(p[1]);
    int expected = -1;
    if (!gSignalPipe.compare_exchange_strong(expected, sigW_.fd)) return Error("signals are already forwarded");
    installed_ = true;
    for (int s : signals_) {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      struct sigaction old {};
      ::sigaction(s, &sa, &old);
      old_.emplace_back(s, old);
    }
    tasks_.Go([this](std::stop_token) { Loop(); });
    return {};
  }

  void Stop() {
    if (!installed_) return;
    for (auto& [s, old] : old_) ::sigaction(s, &old, nullptr);
    old_.clear();
    gSignalPipe.store(-1);
    const char b = 0;
    ssize_t ignored = ::write(wakeW_.fd, &b, 1);
    (void)ignored;
    tasks_.Wait();
    installed_ = false;
  }

 private:
  void Loop() {
    while (true) {
      pollfd fds[2] = {{sigR_.fd, POLLIN, 0}, {wakeR_.fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents) {
        unsigned char b;
        while (::read(sigR_.fd, &b, 1) == 1) onSignal_(b);
      }
    }
  }

  std::vector<int> signals_;
  std::function<void(int)> onSignal_;
  std::vector<std::pair<int, struct sigaction>> old_;
  Fd sigR_, sigW_, wakeR_, wakeW_;
  bool installed_ = false;
  tasks::TaskGroup tasks_;  // last: the reader ends before the pipes close
};

// Feeds status reports from Execute to a callback, in order.
class StatusPump {
 public:
  explicit StatusPump(std::function<void(const ServiceStatus&)> onStatus) : onStatus_(std::move(onStatus)) {
    tasks_.Go([this](std::stop_token) {
      while (auto s = reports_.Receive()) onStatus_(*s);
    });
  }
  ~StatusPump() { Finish(); }
  StatusReports& Reports() { return reports_; }
  // Handles what is queued, then stops.
  void Finish() {
    reports_.Close();
    tasks_.Wait();
  }

 private:
  StatusReports reports_{16};
  std::function<void(const ServiceStatus&)> onStatus_;
  tasks::TaskGroup tasks_;  // last
};

// Serves one running service: control socket, status file, SIGTERM.
class Dispatcher {
 public:
  Dispatcher(std::string db, std::string key, std::string name)
      : db_(std::move(db)), dir_(RecordDir(db_, key)), name_(std::move(name)) {}

  Error Run(ServiceHandler& handler) {
    if (!Exists(dir_ + "/" + kConfigFile)) return Error(ServiceErrc::ServiceDoesNotExist);
    auto lock = TakeServiceLock(dir_);
    if (!lock) return lock.error();
    lockFd_ = std::move(*lock);

    std::vector<std::string> args{name_};
    if (auto j = ReadJsonFile(dir_ + "/" + kStartArgsFile); j && j->is_array()) {
      for (const auto& a : *j)
        if (a.is_string()) args.push_back(a.get<std::string>());
    }
    ::unlink((dir_ + "/" + kStartArgsFile).c_str());

    ServiceStatus pending;
    pending.state = ServiceState::StartPending;
    Report(pending);

    if (auto e = Listen()) {
      Finish(ServiceStatus{});
      return e;
    }
    StatusPump pump([this](const ServiceStatus& s) { Report(s); });
    serveTasks_.Go([this](std::stop_token stop) { Serve(stop); });
    SignalForwarder signals({SIGTERM}, [this](int) { OnTerm(); });
    Error sigErr = signals.Start();  // without it SIGTERM keeps its default

    auto [specific, code] = handler.Execute(args, requests_, pump.Reports());

    // Closing first frees a control or SIGTERM that is still waiting for Execute.
    serveTasks_.RequestStop();
    requests_.Close();
    signals.Stop();
    serveTasks_.Wait();
    pump.Finish();

    ServiceStatus stopped;
    stopped.win32ExitCode = specific ? kExitServiceSpecific : code;
    stopped.serviceSpecificExitCode = specific ? code : 0;
    Finish(stopped);
    return {};
  }

 private:
  void Report(ServiceStatus s) {
    s.processId = s.state == ServiceState::Stopped ? 0 : std::uint32_t(::getpid());
    std::lock_guard lk(mu_);
    current_ = s;
    // A status file that cannot be replaced keeps the last one; controls
    // still answer with the current status.
    (void)WriteStatusFile(dir_, s);
  }

  ServiceStatus Current() {
    std::lock_guard lk(mu_);
    return current_;
  }

  Error Listen() {
    const std::string path = SocketPath(dir_);
    if (!SocketPathFits(path)) return Error("control socket path too long: " + path);
    listen_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.fd < 0) return utils::fs::ErrnoError("control socket", errno);
    ::unlink(path.c_str());  // left by an earlier run; we hold the lock
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const mode_t old = ::umask(0177);
    const int rc = ::bind(listen_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0) return utils::fs::ErrnoError("bind " + path, errno);
    if (::listen(listen_.fd, 8) != 0) return utils::fs::ErrnoError("listen " + path, errno);
    return {};
  }

  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listen_.fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r <= 0) continue;
      Fd c(::accept4(listen_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (c.fd < 0) continue;
      SetTimeouts(c.fd, std::chrono::seconds(5));
      Json reply = Json::object();
      if (!PeerAllowed(c.fd)) {
        reply["error"] = "Access is denied.";
      } else if (auto line = RecvLine(c.fd)) {
        auto st = Handle(*line);
        if (st) {
          reply["status"] = StatusToJson(*st);
        } else {
          reply["error"] = st.error().message();
        }
      } else {
        continue;
      }
      SendAll(c.fd, utils::json::Write(reply) + "\n");
    }
  }

  Result<ServiceStatus> Handle(const std::string& line) {
    auto req = utils::json::Parse(line);
    if (!req || !req->is_object()) return Error(ServiceErrc::InvalidParameter);
    std::int64_t control = -1;
    try {
      utils::json::ObjectReader r(*req);
      if (!r.Int64("control", control)) return Error(ServiceErrc::InvalidParameter);
    } catch (const std::exception&) {
      return Error(ServiceErrc::InvalidParameter);
    }
    return Deliver(control);
  }

  // Hands a control to Execute the way the service manager would: refused
  // when the service does not accept it now, waited for at most 30 s.
  Result<ServiceStatus> Deliver(std::int64_t control) {
    const bool custom = control >= 128 && control <= 255;
    if (!custom && (control < kControlStop || control > kControlShutdown)) return Error(ServiceErrc::InvalidParameter);
    const ServiceStatus cur = Current();
    if (control != kControlInterrogate && !custom) {
      if (cur.state == ServiceState::StartPending || cur.state == ServiceState::StopPending ||
          cur.state == ServiceState::Stopped)
        return Error(ServiceErrc::CannotAcceptControl);
      std::uint32_t need = 0;
      switch (control) {
        case kControlStop:
          need = kAcceptStop;
          break;
        case kControlPause:
        case kControlContinue:
          need = kAcceptPauseAndContinue;
          break;
        case kControlShutdown:
          need = kAcceptShutdown;
          break;
      }
      if ((cur.accepts & need) == 0) return Error(ServiceErrc::InvalidControl);
    }
    ChangeRequest req{static_cast<std::uint32_t>(control), cur};
    if (!requests_.SendFor(req, kControlTimeout)) {
      return Error(requests_.IsClosed() ? ServiceErrc::NotActive : ServiceErrc::RequestTimeout);
    }
    return Current();
  }

  // System shutdown (or kill) asks with SIGTERM: an orderly shutdown when the
  // service accepts one, otherwise the signal's usual end.
  void OnTerm() {
    auto r = Deliver(kControlShutdown);
    if (!r && !r.error().Is(ServiceErrc::NotActive)) {
      ::signal(SIGTERM, SIG_DFL);
      ::kill(::getpid(), SIGTERM);
    }
  }

  void Finish(const ServiceStatus& stopped) {
    ::unlink(SocketPath(dir_).c_str());
    listen_.Close();
    ::unlink((dir_ + "/" + kLaunchFile).c_str());
    Report(stopped);
    if (Exists(dir_ + "/" + kDeletedFile)) {
      auto lock = DbLock::Take(db_);
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
    lockFd_.Close();
  }

  std::string db_;
  std::string dir_;
  std::string name_;
  Fd lockFd_;
  Fd listen_;
  ChangeRequests requests_{0};
  std::mutex mu_;
  ServiceStatus current_;
  tasks::TaskGroup serveTasks_;  // last: the control socket server
};

}  // namespace

Error RunService(std::string_view name, ServiceHandler& handler) {
  (void)name;  // an own-process service serves the record it was started for
  const char* marker = std::getenv(kServiceNameEnv);
  if (!marker || !*marker) return Error(ServiceErrc::NoServiceController);
  auto key = RecordKey(marker);
  if (!key) return key.error();
  std::error_code ec;
  std::string db = fs::absolute(ServiceDatabasePath(), ec).lexically_normal().string();
  while (db.size() > 1 && db.back() == '/') db.pop_back();
  Dispatcher d(db, *key, marker);
  return d.Run(handler);
}

Error RunConsole(std::string_view name, ServiceHandler& handler) {
  ChangeRequests requests(0);
  std::mutex mu;
  ServiceStatus current;
  StatusPump pump([&](const ServiceStatus& s) {
    std::lock_guard lk(mu);
    current = s;
  });
  std::atomic<bool> done{false};
  // Every interrupt asks for a stop; while Execute is busy one pending stop
  // is enough, later signals fold into it.
  SignalForwarder signals({SIGINT, SIGTERM, SIGHUP}, [&](int) {
    ChangeRequest req;
    req.cmd = kControlStop;
    {
      std::lock_guard lk(mu);
      req.currentStatus = current;
    }
    while (!done && !requests.SendFor(req, std::chrono::milliseconds(200))) {
    }
  });
  if (auto e = signals.Start()) return e;
  handler.Execute({std::string(name)}, requests, pump.Reports());
  done = true;
  requests.Close();
  signals.Stop();
  pump.Finish();
  return {};
}

}  // namespace olvaris::platform
