#include "internal/platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/utils/fd.h"
#include "internal/utils/json.h"
#include "internal/utils/process.h"
#include "internal/utils/strings.h"

namespace olvaris::platform {

namespace fs = std::filesystem;
using utils::Error;
using utils::Result;
using Json = utils::json::Json;

namespace {

// Record layout.
constexpr const char* kConfigFile = "config.json";
constexpr const char* kStatusFile = "status.json";
constexpr const char* kLaunchFile = "launch.json";  // pid and time of the last Start
constexpr const char* kStartArgsFile = "start-args.json";
constexpr const char* kDeletedFile = "deleted";  // marked for deletion
constexpr const char* kLockFile = "lock";        // held by the running service
constexpr const char* kSocketFile = "control.sock";
constexpr const char* kOutputFile = "output.log";  // the service's standard output and error
constexpr const char* kDbLockFile = ".lock";

// A launched program that has not taken its record's lock within this time
// no longer counts as starting.
constexpr auto kStartWindow = std::chrono::seconds(30);
// How long a control waits for the service to take it.
constexpr auto kControlTimeout = std::chrono::seconds(30);
constexpr auto kDbLockTimeout = std::chrono::seconds(10);

std::string ErrnoText(int e) { return std::strerror(e); }

using utils::Fd;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + ErrnoText(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + ErrnoText(errno));
  return ss.str();
}

// Whole-file replacement, so a reader never sees half a file.
Error WriteFileAtomic(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" +
                          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (f.fd < 0) return Error("create " + tmp + ": " + ErrnoText(errno));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e("write " + tmp + ": " + ErrnoText(errno));
      ::unlink(tmp.c_str());
      return e;
    }
    off += std::size_t(n);
  }
  f.Close();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e("rename " + tmp + ": " + ErrnoText(errno));
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

Result<Json> ReadJsonFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  auto j = utils::json::Parse(*text);
  if (!j) return Error("parse " + path + ": " + j.error().message());
  return *j;
}

bool Exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Service names follow the Windows rules that matter here: not empty, at
// most 256 characters, no slashes; matched without regard to case, so the
// record folder is the lower-cased name.
Result<std::string> RecordKey(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return Error(kErrInvalidName);
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return Error(kErrInvalidName);
  }
  return utils::ToLower(name);
}

std::string RecordDir(const std::string& db, const std::string& key) { return db + "/" + key; }

// ---- status and launch files ----

Json StatusToJson(const ServiceStatus& s) {
  Json j = Json::object();
  j["state"] = static_cast<std::uint32_t>(s.state);
  j["accepts"] = s.accepts;
  j["checkPoint"] = s.checkPoint;
  j["waitHint"] = s.waitHint;
  j["processId"] = s.processId;
  j["win32ExitCode"] = s.win32ExitCode;
  j["serviceSpecificExitCode"] = s.serviceSpecificExitCode;
  return j;
}

Result<ServiceStatus> StatusFromJson(const Json& j) {
  try {
    utils::json::ObjectReader r(j, "service status");
    ServiceStatus s;
    std::int64_t v = 0;
    auto u32 = [&](std::string_view key, std::uint32_t& out) {
      if (r.Int64(key, v)) {
        if (v < 0 || v > 0xffffffffLL) throw utils::json::DecodeError(std::string(key) + " out of range");
        out = static_cast<std::uint32_t>(v);
      }
    };
    std::uint32_t state = 1;
    u32("state", state);
    if (state < 1 || state > 7) return Error("invalid service state " + std::to_string(state));
    s.state = static_cast<ServiceState>(state);
    u32("accepts", s.accepts);
    u32("checkPoint", s.checkPoint);
    u32("waitHint", s.waitHint);
    u32("processId", s.processId);
    u32("win32ExitCode", s.win32ExitCode);
    u32("serviceSpecificExitCode", s.serviceSpecificExitCode);
    return s;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Error WriteStatusFile(const std::string& dir, const ServiceStatus& s) {
  return WriteFileAtomic(dir + "/" + kStatusFile, utils::json::Write(StatusToJson(s)) + "\n");
}

std::optional<ServiceStatus> ReadStatusFile(const std::string& dir) {
  auto j = ReadJsonFile(dir + "/" + kStatusFile);
  if (!j) return std::nullopt;
  auto s = StatusFromJson(*j);
  if (!s) return std::nullopt;
  return *s;
}

struct LaunchInfo {
  int pid = 0;  // 0 while the launch is under way
  std::int64_t startedAtMs = 0;
};

Error WriteLaunchFile(const std::string& dir, const LaunchInfo& l) {
  Json j = Json::object();
  j["pid"] = l.pid;
  j["startedAtMs"] = l.startedAtMs;
  return WriteFileAtomic(dir + "/" + kLaunchFile, utils::json::Write(j) + "\n");
}

std::optional<LaunchInfo> ReadLaunchFile(const std::string& dir) {
  auto j = ReadJsonFile(dir + "/" + kLaunchFile);
  if (!j) return std::nullopt;
  try {
    utils::json::ObjectReader r(*j);
    LaunchInfo l;
    r.Int("pid", l.pid);
    r.Int64("startedAtMs", l.startedAtMs);
    return l;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A process that exists and is not a zombie.
bool PidAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // "pid (comm) S ...": the state follows the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char st = (*stat)[close + 2];
  return st != 'Z' && st != 'X';
}

// ---- locks ----

// True while some process holds the record's service lock. An open file
// description lock, so the test also works inside the holding process and is
// released by the kernel however the holder ends.
bool ServiceLockHeld(const std::string& dir) {
  Fd f(::open((dir + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(f.fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes the service lock for this process; kErrAlreadyRunning when another
// holder has it.
Result<Fd> TakeServiceLock(const std::string& dir) {
  Fd f(::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return Error("open " + dir + "/" + kLockFile + ": " + ErrnoText(errno));
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(f.fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Error(kErrAlreadyRunning);
    return Error("lock " + dir + "/" + kLockFile + ": " + ErrnoText(errno));
  }
  return Fd(std::move(f));
}

// Serialises changes to the database (create, delete, start, clean-up).
class DbLock {
 public:
  static Result<std::unique_ptr<DbLock>> Take(const std::string& db) {
    Fd f(::open((db + "/" + kDbLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (f.fd < 0) return Error("open service database lock: " + ErrnoText(errno));
    const auto deadline = std::chrono::steady_clock::now() + kDbLockTimeout;
    while (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Error("lock service database: " + ErrnoText(errno));
      if (std::chrono::steady_clock::now() >= deadline) return Error("service database " + db + " is busy");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unique_ptr<DbLock>(new DbLock(std::move(f)));
  }

 private:
  explicit DbLock(Fd f) : fd_(std::move(f)) {}
  Fd fd_;
};

enum class Activity { Inactive, Launching, Running };

Activity ActivityOf(const std::string& dir) {
  if (ServiceLockHeld(dir)) return Activity::Running;
  auto st = ReadStatusFile(dir);
  if (!st || st->state != ServiceState::StartPending) return Activity::Inactive;
  auto l = ReadLaunchFile(dir);
  if (!l) return Activity::Inactive;
  const auto age = std::chrono::milliseconds(NowMs() - l->startedAtMs);
  if (age > kStartWindow) return Activity::Inactive;
  if (l->pid == 0 || PidAlive(l->pid)) return Activity::Launching;
  // It may have taken the lock and ended between the two looks.
  return ServiceLockHeld(dir) ? Activity::Running : Activity::Inactive;
}

// Removes a record marked for deletion once nothing runs it. Under DbLock.
bool CleanUpIfDeleted(const std::string& dir) {
  if (!Exists(dir + "/" + kDeletedFile)) return false;
  if (ActivityOf(dir) != Activity::Inactive) return false;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return !ec;
}

// ---- configuration ----

Json ConfigToJson(std::string_view name, const ServiceConfig& c) {
  Json j = Json::object();
  j["name"] = std::string(name);
  j["displayName"] = c.displayName;
  j["description"] = c.description;
  j["serviceType"] = c.serviceType;
  j["startType"] = c.startType;
  j["errorControl"] = c.errorControl;
  j["serviceStartName"] = c.serviceStartName;
  j["binaryPathName"] = c.binaryPathName;
  return j;
}

Result<ServiceConfig> ConfigFromJson(const Json& j, std::string* name) {
  try {
    utils::json::ObjectReader r(j, "service configuration");
    ServiceConfig c;
    if (name) r.String("name", *name);
    r.String("displayName", c.displayName);
    r.String("description", c.description);
    std::int64_t v = 0;
    if (r.Int64("serviceType", v)) c.serviceType = std::uint32_t(v);
    if (r.Int64("startType", v)) c.startType = std::uint32_t(v);
    if (r.Int64("errorControl", v)) c.errorControl = std::uint32_t(v);
    r.String("serviceStartName", c.serviceStartName);
    r.String("binaryPathName", c.binaryPathName);
    return c;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// ---- control socket ----

std::string SocketPath(const std::string& dir) { return dir + "/" + kSocketFile; }

bool SocketPathFits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

// Only the service's own user and root may talk to it, in either direction.
bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

void SetTimeouts(int fd, std::chrono::seconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SendAll(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += std::size_t(n);
  }
  return true;
}

// One line (without its newline); nullopt on time-out, error or early end.
std::optional<std::string> RecvLine(int fd, std::size_t maxLen = 4096) {
  std::string line;
  char c;
  while (line.size() < maxLen) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

// ---- signals ----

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
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return Error("signal pipe: " + ErrnoText(errno));
    sigR_ = Fd(p[0]);
    sigW_ = Fd(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return Error("signal pipe: " + ErrnoText(errno));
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
    thread_ = std::thread([this] { Loop(); });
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
    if (thread_.joinable()) thread_.join();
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
  std::thread thread_;
  bool installed_ = false;
};

// Feeds status reports from Execute to a callback, in order.
class StatusPump {
 public:
  explicit StatusPump(std::function<void(const ServiceStatus&)> onStatus) : onStatus_(std::move(onStatus)) {
    thread_ = std::thread([this] {
      while (auto s = reports_.Receive()) onStatus_(*s);
    });
  }
  ~StatusPump() { Finish(); }
  StatusReports& Reports() { return reports_; }
  // Handles what is queued, then stops.
  void Finish() {
    reports_.Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StatusReports reports_{16};
  std::function<void(const ServiceStatus&)> onStatus_;
  std::thread thread_;
};

}  // namespace

// ---- quoting ----

std::string QuoteCommandArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  bool blank = false, special = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') blank = true;
    if (c == '"' || c == '\\') special = true;
  }
  if (!blank && !special) return std::string(s);
  std::string out;
  if (blank) out.push_back('"');
  std::size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  if (blank) {
    out.append(slashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes is a literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// ---- manager side ----

std::string ServiceDatabasePath() {
  const char* p = std::getenv(kServiceDbEnv);
  return p && *p ? std::string(p) : std::string(kDefaultServiceDb);
}

Result<ServiceManager> ServiceManager::Connect() { return ConnectAt(ServiceDatabasePath()); }

Result<ServiceManager> ServiceManager::ConnectAt(std::string dbPath) {
  std::error_code ec;
  fs::path db = fs::absolute(dbPath, ec);
  if (ec) return Error("open service database " + dbPath + ": " + ec.message());
  db = db.lexically_normal();
  std::string s = db.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (!fs::is_directory(s, ec)) {
    fs::create_directories(fs::path(s).parent_path(), ec);
    if (::mkdir(s.c_str(), 0700) != 0 && errno != EEXIST)
      return Error("open service database " + s + ": " + ErrnoText(errno));
  }
  if (::access(s.c_str(), R_OK | W_OK | X_OK) != 0)
    return Error("open service database " + s + ": " + ErrnoText(errno));
  return ServiceManager(s);
}

Result<Service> ServiceManager::CreateService(std::string_view name, std::string_view exePath, ServiceConfig config,
                                              const std::vector<std::string>& args) const {
  auto key = RecordKey(name);
  if (!key) return key.error();
  if (exePath.empty()) return Error(kErrInvalidParameter);
  const std::string dir = RecordDir(db_, *key);
  if (!SocketPathFits(SocketPath(dir))) return Error("service database path too long for a control socket: " + db_);

  std::string cmd = QuoteCommandArg(exePath);
  for (const auto& a : args) cmd += " " + QuoteCommandArg(a);
  config.binaryPathName = cmd;
  if (config.serviceStartName.empty()) config.serviceStartName = kLocalSystem;

  auto lock = DbLock::Take(db_);
  if (!lock) return lock.error();
  if (Exists(dir)) {
    if (!Exists(dir + "/" + kConfigFile)) {
      std::error_code ec;  // a folder without a record: nothing to keep
      fs::remove_all(dir, ec);
    } else if (!CleanUpIfDeleted(dir)) {
      return Error(Exists(dir + "/" + kDeletedFile) ? kErrMarkedForDelete : kErrServiceExists);
    }
  }
  // Built aside and moved in whole, so a record is never half there.
  std::string tmpl = db_ + "/.new-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Error("create service record: " + ErrnoText(errno));
  if (auto e = WriteFileAtomic(tmpl + "/" + kConfigFile, utils::json::Write(ConfigToJson(name, config), {2}) + "\n")) {
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return e;
  }
  if (::rename(tmpl.c_str(), dir.c_str()) != 0) {
    Error e("create service record: " + ErrnoText(errno));
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return e;
  }
  return Service(db_, *key, std::string(name));
}

Result<Service> ServiceManager::OpenService(std::string_view name) const {
  auto key = RecordKey(name);
  if (!key) return key.error();
  const std::string dir = RecordDir(db_, *key);
  if (!Exists(dir + "/" + kConfigFile)) return Error(kErrServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) {
    auto lock = DbLock::Take(db_);
    if (!lock) return lock.error();
    if (CleanUpIfDeleted(dir)) return Error(kErrServiceDoesNotExist);
  }
  std::string stored(name);
  if (auto j = ReadJsonFile(dir + "/" + kConfigFile)) {
    std::string n;
    if (auto c = ConfigFromJson(*j, &n); c && !n.empty()) stored = n;
  }
  return Service(db_, *key, stored);
}

Result<std::vector<std::string>> ServiceManager::ListServices() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(db_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string key = it->path().filename().string();
    if (key.empty() || key[0] == '.') continue;
    const std::string dir = it->path().string();
    auto j = ReadJsonFile(dir + "/" + kConfigFile);
    if (!j) continue;
    if (Exists(dir + "/" + kDeletedFile) && ActivityOf(dir) == Activity::Inactive) continue;
    std::string n;
    if (auto c = ConfigFromJson(*j, &n); c && !n.empty()) out.push_back(n);
  }
  if (ec) return Error("list services in " + db_ + ": " + ec.message());
  return out;
}

// ---- one service ----

Error Service::Delete() {
  const std::string dir = RecordDir(db_, key_);
  auto lock = DbLock::Take(db_);
  if (!lock) return lock.error();
  if (!Exists(dir + "/" + kConfigFile)) return Error(kErrServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) {
    if (CleanUpIfDeleted(dir)) return Error(kErrServiceDoesNotExist);
    return Error(kErrMarkedForDelete);
  }
  if (ActivityOf(dir) == Activity::Inactive) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return Error("delete service record " + dir + ": " + ec.message());
    return {};
  }
  // Runs: the service removes its record when it stops.
  return WriteFileAtomic(dir + "/" + kDeletedFile, "");
}

Error Service::Start(const std::vector<std::string>& args) {
  const std::string dir = RecordDir(db_, key_);
  auto lock = DbLock::Take(db_);
  if (!lock) return lock.error();
  auto j = ReadJsonFile(dir + "/" + kConfigFile);
  if (!j) return Error(kErrServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) return Error(kErrMarkedForDelete);
  if (ActivityOf(dir) != Activity::Inactive) return Error(kErrAlreadyRunning);
  auto cfg = ConfigFromJson(*j, nullptr);
  if (!cfg) return Error("read service configuration: " + cfg.error().message());
  std::vector<std::string> argv = SplitCommandLine(cfg->binaryPathName);
  if (argv.empty()) return Error("service " + name_ + " has no program path");

  Json a = Json::array();
  for (const auto& s : args) a.push_back(s);
  if (auto e = WriteFileAtomic(dir + "/" + kStartArgsFile, utils::json::Write(a) + "\n")) return e;
  const std::int64_t started = NowMs();
  if (auto e = WriteLaunchFile(dir, {0, started})) return e;
  ServiceStatus pending;
  pending.state = ServiceState::StartPending;
  if (auto e = WriteStatusFile(dir, pending)) return e;

  auto pid = utils::StartDetached(argv, {{kServiceNameEnv, name_}, {kServiceDbEnv, db_}}, dir + "/" + kOutputFile);
  if (!pid) {
    ServiceStatus stopped;
    WriteStatusFile(dir, stopped);
    ::unlink((dir + "/" + kLaunchFile).c_str());
    return pid.error();
  }
  // Only read while the program has not taken its lock yet.
  WriteLaunchFile(dir, {*pid, started});
  return {};
}

Result<ServiceStatus> Service::Query() const {
  const std::string dir = RecordDir(db_, key_);
  if (!Exists(dir + "/" + kConfigFile)) return Error(kErrServiceDoesNotExist);
  switch (ActivityOf(dir)) {
    case Activity::Running: {
      auto st = ReadStatusFile(dir);
      if (!st) return Error("read status of service " + name_ + ": no valid status report");
      return *st;
    }
    case Activity::Launching: {
      ServiceStatus s;
      s.state = ServiceState::StartPending;
      if (auto l = ReadLaunchFile(dir)) s.processId = std::uint32_t(l->pid);
      return s;
    }
    case Activity::Inactive:
      break;
  }
  ServiceStatus s;
  if (auto st = ReadStatusFile(dir)) {
    if (st->state == ServiceState::Stopped) {
      s = *st;
    } else {
      // Its process is gone without reporting stopped.
      s.win32ExitCode = kExitProcessAborted;
    }
  }
  s.state = ServiceState::Stopped;
  s.accepts = 0;
  s.processId = 0;
  return s;
}

Result<ServiceConfig> Service::Config() const {
  auto j = ReadJsonFile(RecordDir(db_, key_) + "/" + kConfigFile);
  if (!j) return Error(kErrServiceDoesNotExist);
  return ConfigFromJson(*j, nullptr);
}

Result<ServiceStatus> Service::Control(std::uint32_t control) {
  const std::string dir = RecordDir(db_, key_);
  if (!Exists(dir + "/" + kConfigFile)) return Error(kErrServiceDoesNotExist);
  const Activity act = ActivityOf(dir);
  if (act == Activity::Inactive) return Error(kErrNotActive);
  if (act == Activity::Launching) return Error(kErrCannotAcceptControl);

  const std::string path = SocketPath(dir);
  if (!SocketPathFits(path)) return Error("control socket path too long: " + path);
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return Error("control socket: " + ErrnoText(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Running, but not serving controls (yet, or any more).
    return Error(kErrCannotAcceptControl);
  }
  if (!PeerAllowed(s.fd)) return Error("control socket " + path + " is served by another user");
  SetTimeouts(s.fd, kControlTimeout + std::chrono::seconds(5));
  Json req = Json::object();
  req["control"] = control;
  if (!SendAll(s.fd, utils::json::Write(req) + "\n")) return Error("send control: " + ErrnoText(errno));
  auto line = RecvLine(s.fd);
  if (!line) return Error(kErrRequestTimeout);
  auto reply = utils::json::Parse(*line);
  if (!reply || !reply->is_object()) return Error("invalid control reply from service " + name_);
  try {
    utils::json::ObjectReader r(*reply);
    std::string err;
    if (r.String("error", err)) return Error(err);
    if (const Json* st = r.Object("status")) return StatusFromJson(*st);
  } catch (const std::exception& e) {
    return Error(std::string("invalid control reply: ") + e.what());
  }
  return Error("invalid control reply from service " + name_);
}

// ---- service side ----

Result<bool> IsService() {
  const char* n = std::getenv(kServiceNameEnv);
  if (!n) return false;
  if (!RecordKey(n)) return Error(std::string(kServiceNameEnv) + " holds an invalid service name " + utils::QuoteGo(n));
  return true;
}

namespace {

// Serves one running service: control socket, status file, SIGTERM.
class Dispatcher {
 public:
  Dispatcher(std::string db, std::string key, std::string name)
      : db_(std::move(db)), dir_(RecordDir(db_, key)), name_(std::move(name)) {}

  Error Run(ServiceHandler& handler) {
    if (!Exists(dir_ + "/" + kConfigFile)) return Error(kErrServiceDoesNotExist);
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
    serveThread_ = std::thread([this] { Serve(); });
    SignalForwarder signals({SIGTERM}, [this](int) { OnTerm(); });
    Error sigErr = signals.Start();  // without it SIGTERM keeps its default

    auto [specific, code] = handler.Execute(args, requests_, pump.Reports());

    // Closing first frees a control or SIGTERM that is still waiting for Execute.
    stopping_ = true;
    requests_.Close();
    signals.Stop();
    if (serveThread_.joinable()) serveThread_.join();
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
    WriteStatusFile(dir_, s);
  }

  ServiceStatus Current() {
    std::lock_guard lk(mu_);
    return current_;
  }

  Error Listen() {
    const std::string path = SocketPath(dir_);
    if (!SocketPathFits(path)) return Error("control socket path too long: " + path);
    listen_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.fd < 0) return Error("control socket: " + ErrnoText(errno));
    ::unlink(path.c_str());  // left by an earlier run; we hold the lock
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const mode_t old = ::umask(0177);
    const int rc = ::bind(listen_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0) return Error("bind " + path + ": " + ErrnoText(errno));
    if (::listen(listen_.fd, 8) != 0) return Error("listen " + path + ": " + ErrnoText(errno));
    return {};
  }

  void Serve() {
    while (!stopping_) {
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
    if (!req || !req->is_object()) return Error(kErrInvalidParameter);
    std::int64_t control = -1;
    try {
      utils::json::ObjectReader r(*req);
      if (!r.Int64("control", control)) return Error(kErrInvalidParameter);
    } catch (const std::exception&) {
      return Error(kErrInvalidParameter);
    }
    return Deliver(control);
  }

  // Hands a control to Execute the way the service manager would: refused
  // when the service does not accept it now, waited for at most 30 s.
  Result<ServiceStatus> Deliver(std::int64_t control) {
    const bool custom = control >= 128 && control <= 255;
    if (!custom && (control < kControlStop || control > kControlShutdown)) return Error(kErrInvalidParameter);
    const ServiceStatus cur = Current();
    if (control != kControlInterrogate && !custom) {
      if (cur.state == ServiceState::StartPending || cur.state == ServiceState::StopPending ||
          cur.state == ServiceState::Stopped)
        return Error(kErrCannotAcceptControl);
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
      if ((cur.accepts & need) == 0) return Error(kErrInvalidControl);
    }
    ChangeRequest req{static_cast<std::uint32_t>(control), cur};
    if (!requests_.SendFor(req, kControlTimeout)) {
      return Error(requests_.IsClosed() ? kErrNotActive : kErrRequestTimeout);
    }
    return Current();
  }

  // System shutdown (or kill) asks with SIGTERM: an orderly shutdown when the
  // service accepts one, otherwise the signal's usual end.
  void OnTerm() {
    auto r = Deliver(kControlShutdown);
    if (!r && r.error().message() != kErrNotActive) {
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
  std::atomic<bool> stopping_{false};
  std::thread serveThread_;
};

}  // namespace

Error RunService(std::string_view name, ServiceHandler& handler) {
  (void)name;  // an own-process service serves the record it was started for
  const char* marker = std::getenv(kServiceNameEnv);
  if (!marker || !*marker) return Error(kErrNoServiceController);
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
