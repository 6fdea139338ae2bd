// The manager side: the service database, creating, opening, listing and
// deleting records, starting, controlling and querying services. The
// records are in service_records.cpp, the control socket in
// control_socket.cpp, the service's side in service_dispatcher.cpp and the
// command-line quoting in command_line.cpp.
#include "internal/platform/service_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal/platform/control_socket.h"
#include "internal/platform/service_records.h"
#include "internal/utils/process.h"
#include "internal/utils/fs.h"

namespace olvaris::platform {

using namespace detail;
namespace fs = std::filesystem;
using utils::Error;
using utils::Fd;
using utils::Result;

// An empty variable falls back to the default path, just as an unset one does.
std::string ServiceDatabasePath() {
  const char* p = std::getenv(kServiceDbEnv);
  return p && *p ? std::string(p) : std::string(kDefaultServiceDb);
}

Result<ServiceManager> ServiceManager::Connect() { return ConnectAt(ServiceDatabasePath()); }

Result<ServiceManager> ServiceManager::ConnectAt(std::string dbPath) {
  std::error_code ec;
  // The path is made absolute and normalized and loses any trailing slashes, so one folder always
  // gives the same db_ string: "db/./x/" run from /srv becomes "/srv/db/x".
  fs::path db = fs::absolute(dbPath, ec);
  if (ec) return Error("open service database " + dbPath + ": " + ec.message());
  db = db.lexically_normal();
  std::string s = db.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // Only the last folder gets mode 0700, while parents get default modes and any error from
  // creating them is left for mkdir to report. EEXIST covers another process creating the folder
  // in between.
  if (!fs::is_directory(s, ec)) {
    fs::create_directories(fs::path(s).parent_path(), ec);
    if (::mkdir(s.c_str(), 0700) != 0 && errno != EEXIST)
      return utils::fs::ErrnoError("open service database " + s, errno);
  }
  // All three rights are checked up front, so a manager that could not change records fails here
  // rather than at its first change.
  if (::access(s.c_str(), R_OK | W_OK | X_OK) != 0) return utils::fs::ErrnoError("open service database " + s, errno);
  return ServiceManager(s);
}

Result<Service> ServiceManager::CreateService(std::string_view name, std::string_view exePath, ServiceConfig config,
                                              const std::vector<std::string>& args) const {
  auto key = RecordKey(name);
  if (!key) return key.error();
  if (exePath.empty()) return Error(ServiceErrc::InvalidParameter);
  const std::string dir = RecordDir(db_, *key);
  // This is checked before anything is written, since a record whose socket path does not fit
  // could never be controlled.
  if (!SocketPathFits(SocketPath(dir))) return Error("service database path too long for a control socket: " + db_);

  // Each part is quoted separately, so SplitCommandLine in Start gives back exePath and each
  // argument as separate words.
  std::string cmd = QuoteCommandArg(exePath);
  for (const auto& a : args) cmd += " " + QuoteCommandArg(a);
  config.binaryPathName = cmd;
  if (config.serviceStartName.empty()) config.serviceStartName = kLocalSystem;

  // The lock is taken before the existence check and held through the rename, so both happen under
  // one lock.
  auto lock = DbLock::Take(db_);
  if (!lock) return lock.error();
  // A leftover folder is handled by case. Without a config file it is removed. A deleted mark
  // whose run has ended is cleaned by CleanUpIfDeleted and creation goes on. Otherwise the name is
  // refused: MarkedForDelete when a mark is there, ServiceExists when not.
  if (Exists(dir)) {
    if (!Exists(dir + "/" + kConfigFile)) {
      std::error_code ec;  // a folder without a record: nothing to keep
      fs::remove_all(dir, ec);
    } else if (!CleanUpIfDeleted(dir)) {
      return Error(Exists(dir + "/" + kDeletedFile) ? ServiceErrc::MarkedForDelete : ServiceErrc::ServiceExists);
    }
  }
  // Built aside and moved in whole, so a record is never half there.
  std::string tmpl = db_ + "/.new-XXXXXX";
  // The temporary folder's name starts with a dot, which ListServices skips, so a record being
  // built is never listed.
  if (!::mkdtemp(tmpl.data())) return utils::fs::ErrnoError("create service record", errno);
  if (auto e = WriteFileAtomic(tmpl + "/" + kConfigFile, utils::json::Write(ConfigToJson(name, config), {2}) + "\n")) {
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return e;
  }
  // The temporary folder is removed on both failure paths, so no ".new-" folder is left behind.
  if (::rename(tmpl.c_str(), dir.c_str()) != 0) {
    Error e = utils::fs::ErrnoError("create service record", errno);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return e;
  }
  // The handle keeps the caller's spelling of the name, while the key is what addresses the
  // record.
  return Service(db_, *key, std::string(name));
}

Result<Service> ServiceManager::OpenService(std::string_view name) const {
  auto key = RecordKey(name);
  if (!key) return key.error();
  const std::string dir = RecordDir(db_, *key);
  // The config file is checked without the lock; the lock is taken only when a deleted mark may
  // need cleaning.
  if (!Exists(dir + "/" + kConfigFile)) return Error(ServiceErrc::ServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) {
    auto lock = DbLock::Take(db_);
    if (!lock) return lock.error();
    // A marked record whose run has ended is cleaned up and reported as gone, while one still
    // running stays openable.
    if (CleanUpIfDeleted(dir)) return Error(ServiceErrc::ServiceDoesNotExist);
  }
  // The name stored in the config is preferred, so opening "MYSVC" for a record created as "MySvc"
  // gives "MySvc". A config that cannot be read keeps the given name.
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
  // The loop stops at the first iteration error, which is reported after it; names gathered before
  // that error are discarded.
  for (fs::directory_iterator it(db_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string key = it->path().filename().string();
    // Dot-named entries are CreateService's temporary folders and are skipped.
    if (key.empty() || key[0] == '.') continue;
    const std::string dir = it->path().string();
    auto j = ReadJsonFile(dir + "/" + kConfigFile);
    if (!j) continue;
    // Marked records that are still active stay listed; those whose run has ended are hidden even
    // before cleanup.
    if (Exists(dir + "/" + kDeletedFile) && ActivityOf(dir) == Activity::Inactive) continue;
    std::string n;
    if (auto c = ConfigFromJson(*j, &n); c && !n.empty()) out.push_back(n);
  }
  if (ec) return Error("list services in " + db_ + ": " + ec.message());
  return out;
}

// ---- one service ----

Error Service::Delete() {
  // A record whose run has ended is removed at once. An active one only gets the deleted mark,
  // after which a second Delete reports MarkedForDelete.
  const std::string dir = RecordDir(db_, key_);
  auto lock = DbLock::Take(db_);
  if (!lock) return lock.error();
  if (!Exists(dir + "/" + kConfigFile)) return Error(ServiceErrc::ServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) {
    // A mark left by a run that has ended is cleaned up now and reported as already gone.
    if (CleanUpIfDeleted(dir)) return Error(ServiceErrc::ServiceDoesNotExist);
    return Error(ServiceErrc::MarkedForDelete);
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
  // Every check below is made under the lock, so two Starts cannot both find the service inactive.
  auto j = ReadJsonFile(dir + "/" + kConfigFile);
  if (!j) return Error(ServiceErrc::ServiceDoesNotExist);
  if (Exists(dir + "/" + kDeletedFile)) return Error(ServiceErrc::MarkedForDelete);
  if (ActivityOf(dir) != Activity::Inactive) return Error(ServiceErrc::AlreadyRunning);
  auto cfg = ConfigFromJson(*j, nullptr);
  if (!cfg) return Error("read service configuration: " + cfg.error().message());
  // The stored command line is split back into words, and the first word is the program.
  std::vector<std::string> argv = SplitCommandLine(cfg->binaryPathName);
  if (argv.empty()) return Error("service " + name_ + " has no program path");

  Json a = Json::array();
  for (const auto& s : args) a.push_back(s);
  // Order matters. The arguments are written first, then the launch file with pid 0 marks the
  // record as launching, then a start-pending status, all before the program is launched.
  if (auto e = WriteFileAtomic(dir + "/" + kStartArgsFile, utils::json::Write(a) + "\n")) return e;
  const std::int64_t started = NowMs();
  if (auto e = WriteLaunchFile(dir, {0, started})) return e;
  ServiceStatus pending;
  pending.state = ServiceState::StartPending;
  if (auto e = WriteStatusFile(dir, pending)) return e;

  // The child gets the service name and database path in its environment, and its output goes to a
  // file in the record.
  auto pid = utils::StartDetached(argv, {{kServiceNameEnv, name_}, {kServiceDbEnv, db_}}, dir + "/" + kOutputFile);
  if (!pid) {
    ServiceStatus stopped;
    // Best effort: without the launch file the record counts as inactive
    // whatever the status file says; the launch error is the one to report.
    (void)WriteStatusFile(dir, stopped);
    ::unlink((dir + "/" + kLaunchFile).c_str());
    return pid.error();
  }
  // Only read while the program has not taken its lock yet.
  // The program runs either way: without its pid, a launch that dies early
  // only counts as launching until the start window ends.
  (void)WriteLaunchFile(dir, {*pid, started});
  return {};
}

// A running record returns the service's own last report. A launching one is start pending, with
// the launched pid when the launch file holds one. An inactive one always ends up stopped.
Result<ServiceStatus> Service::Query() const {
  const std::string dir = RecordDir(db_, key_);
  if (!Exists(dir + "/" + kConfigFile)) return Error(ServiceErrc::ServiceDoesNotExist);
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
  // A stopped report keeps its exit codes; any other last report means the process ended
  // unreported and gets 1067. With no readable report, every code stays zero.
  if (auto st = ReadStatusFile(dir)) {
    if (st->state == ServiceState::Stopped) {
      s = *st;
    } else {
      // Its process is gone without reporting stopped.
      s.win32ExitCode = kExitProcessAborted;
    }
  }
  // State, accepts and pid are forced after the copy, so a stale report never shows a live pid or
  // accepted controls.
  s.state = ServiceState::Stopped;
  s.accepts = 0;
  s.processId = 0;
  return s;
}

bool Service::Active() const { return ActivityOf(RecordDir(db_, key_)) != Activity::Inactive; }

Result<ServiceConfig> Service::Config() const {
  auto j = ReadJsonFile(RecordDir(db_, key_) + "/" + kConfigFile);
  if (!j) return Error(ServiceErrc::ServiceDoesNotExist);
  return ConfigFromJson(*j, nullptr);
}

Result<ServiceStatus> Service::Control(std::uint32_t control) {
  const std::string dir = RecordDir(db_, key_);
  if (!Exists(dir + "/" + kConfigFile)) return Error(ServiceErrc::ServiceDoesNotExist);
  // Inactive and launching records are refused without touching the socket.
  const Activity act = ActivityOf(dir);
  if (act == Activity::Inactive) return Error(ServiceErrc::NotActive);
  if (act == Activity::Launching) return Error(ServiceErrc::CannotAcceptControl);

  const std::string path = SocketPath(dir);
  if (!SocketPathFits(path)) return Error("control socket path too long: " + path);
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return utils::fs::ErrnoError("control socket", errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size + 1 copies the terminating zero; SocketPathFits above keeps the copy inside sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A connect failure on a running record means no one serves the socket, which maps to
  // CannotAcceptControl rather than an errno text.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Running, but not serving controls (yet, or any more).
    return Error(ServiceErrc::CannotAcceptControl);
  }
  // A socket served by another user is refused before any request is sent over it.
  if (!PeerAllowed(s.fd)) return Error("control socket " + path + " is served by another user");
  // The socket waits five seconds beyond kControlTimeout before RecvLine gives up.
  SetTimeouts(s.fd, kControlTimeout + std::chrono::seconds(5));
  Json req = Json::object();
  req["control"] = control;
  // One JSON line goes out, such as {"control":1}, and one line is expected back, holding either
  // an "error" text or a "status" object.
  if (!SendAll(s.fd, utils::json::Write(req) + "\n")) return utils::fs::ErrnoError("send control", errno);
  auto line = RecvLine(s.fd);
  // Any missing reply line is reported as RequestTimeout, whatever cut it short.
  if (!line) return Error(ServiceErrc::RequestTimeout);
  auto reply = utils::json::Parse(*line);
  if (!reply || !reply->is_object()) return Error("invalid control reply from service " + name_);
  // An exception from reading the reply's fields becomes an invalid-reply error instead of
  // escaping.
  try {
    utils::json::ObjectReader r(*reply);
    std::string err;
    if (r.String("error", err)) return Error(err);
    if (const Json* st = r.Object("status")) return StatusFromJson(*st);
  } catch (const std::exception& e) {
    return Error(std::string("invalid control reply: ") + e.what());
  }
  // A reply object holding neither field is invalid as well.
  return Error("invalid control reply from service " + name_);
}

namespace {

// Codes outside the enum print as "service control error N".
std::string ServiceErrcText(int c) {
  switch (ServiceErrc(c)) {
    case ServiceErrc::ServiceExists:
      return kErrServiceExists;
    case ServiceErrc::ServiceDoesNotExist:
      return kErrServiceDoesNotExist;
    case ServiceErrc::MarkedForDelete:
      return kErrMarkedForDelete;
    case ServiceErrc::AlreadyRunning:
      return kErrAlreadyRunning;
    case ServiceErrc::NotActive:
      return kErrNotActive;
    case ServiceErrc::CannotAcceptControl:
      return kErrCannotAcceptControl;
    case ServiceErrc::InvalidControl:
      return kErrInvalidControl;
    case ServiceErrc::RequestTimeout:
      return kErrRequestTimeout;
    case ServiceErrc::InvalidName:
      return kErrInvalidName;
    case ServiceErrc::InvalidParameter:
      return kErrInvalidParameter;
    case ServiceErrc::NoServiceController:
      return kErrNoServiceController;
  }
  return "service control error " + std::to_string(c);
}

}  // namespace

// One category object serves the whole process and is built on first use.
std::error_code make_error_code(ServiceErrc e) {
  static const utils::CodeCategory category("service control", ServiceErrcText);
  return {int(e), category};
}

}  // namespace olvaris::platform
