/*
 * Keeps each service's record as a folder under the database folder, named by the lower-cased
 * service name, holding JSON files for status, launch and configuration, plus lock files. Status,
 * launch and configuration data go through field tables to and from JSON, and files are written by
 * whole-file replacement. The status and launch readers turn any read, parse or validation failure
 * into an empty result. Whether a service runs is decided by an open file description lock on the
 * record's lock file, taken through TakeServiceLock, while a separate flock on the database's lock
 * file serialises changes. ActivityOf combines the lock, the status file and the launch file, and
 * CleanUpIfDeleted removes a marked record only when that combination says Inactive.
 */
#include "internal/platform/service_records.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/utils/strings.h"
#include "internal/utils/fs.h"
#include "internal/utils/json_fields.h"

namespace olvaris::platform::detail {

namespace fs = std::filesystem;
using utils::Error;
using utils::Fd;
using utils::Result;

namespace {

using utils::json::Fields;
using utils::json::Member;

// The member order here is the key order of the written file, and the first argument names the
// object in decode errors, such as "service status.waitHint".
constexpr Fields kStatusFields{"service status",
                               Member("state", &ServiceStatus::state),
                               Member("accepts", &ServiceStatus::accepts),
                               Member("checkPoint", &ServiceStatus::checkPoint),
                               Member("waitHint", &ServiceStatus::waitHint),
                               Member("processId", &ServiceStatus::processId),
                               Member("win32ExitCode", &ServiceStatus::win32ExitCode),
                               Member("serviceSpecificExitCode", &ServiceStatus::serviceSpecificExitCode)};
constexpr Fields kLaunchFields{"", Member("pid", &LaunchInfo::pid), Member("startedAtMs", &LaunchInfo::startedAtMs)};
// Written after the service's name.
constexpr Fields kConfigFields{"service configuration",
                               Member("displayName", &ServiceConfig::displayName),
                               Member("description", &ServiceConfig::description),
                               Member("serviceType", &ServiceConfig::serviceType),
                               Member("startType", &ServiceConfig::startType),
                               Member("errorControl", &ServiceConfig::errorControl),
                               Member("serviceStartName", &ServiceConfig::serviceStartName),
                               Member("binaryPathName", &ServiceConfig::binaryPathName)};

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  return utils::fs::ReplaceFile(path, data, 0600, {.name = utils::fs::NameInError::Temporary, .createOp = "create"});
}

Result<Json> ReadJsonFile(const std::string& path) {
  auto text = utils::fs::ReadFile(path);
  // A read failure is passed on unchanged; a parse failure gets the path prefixed so the message
  // says which record file was bad.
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
  // "." and ".." are refused because the key becomes a folder name under the database, where they
  // would name the database itself or its parent.
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return Error(ServiceErrc::InvalidName);
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return Error(ServiceErrc::InvalidName);
  }
  return utils::ToLower(name);
}

std::string RecordDir(const std::string& db, const std::string& key) { return db + "/" + key; }

Json StatusToJson(const ServiceStatus& s) { return kStatusFields.Write(s); }

Result<ServiceStatus> StatusFromJson(const Json& j) {
  try {
    ServiceStatus s;
    kStatusFields.Read(j, s);
    const auto state = static_cast<std::uint32_t>(s.state);
    // The range is checked after decoding: {"state":0} and {"state":8} fail here, while a value
    // beyond 32 bits has already failed inside Read with its own message.
    if (state < 1 || state > 7) return Error("invalid service state " + std::to_string(state));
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
  // A missing file, bad JSON and an invalid state all become nullopt, so ActivityOf treats such a
  // record as not starting.
  if (!j) return std::nullopt;
  auto s = StatusFromJson(*j);
  if (!s) return std::nullopt;
  return *s;
}

Error WriteLaunchFile(const std::string& dir, const LaunchInfo& l) {
  const Json j = kLaunchFields.Write(l);
  return WriteFileAtomic(dir + "/" + kLaunchFile, utils::json::Write(j) + "\n");
}

std::optional<LaunchInfo> ReadLaunchFile(const std::string& dir) {
  auto j = ReadJsonFile(dir + "/" + kLaunchFile);
  if (!j) return std::nullopt;
  try {
    LaunchInfo l;
    kLaunchFields.Read(*j, l);
    return l;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A process that exists and is not a zombie.
bool PidAlive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests existence: success or EPERM (exists, owned by someone else) counts as
  // present, any other error as gone.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto stat = utils::fs::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // "pid (comm) S ...": the state follows the last ')'.
  const auto close = stat->rfind(')');
  // rfind takes the last ')' so a command name holding ')' cannot mislead; for "42 (a) b) Z 1"
  // close is the ')' before " Z" and close + 2 is 'Z'. A line too short for that counts as alive.
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char st = (*stat)[close + 2];
  return st != 'Z' && st != 'X';
}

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
  // F_OFD_GETLK sets l_type to F_UNLCK only when the asked write lock over the whole file could be
  // placed; anything else means another description holds it.
  return fl.l_type != F_UNLCK;
}

// Takes the service lock for this process; ServiceErrc::AlreadyRunning when another
// holder has it.
Result<Fd> TakeServiceLock(const std::string& dir) {
  Fd f(::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return utils::fs::ErrnoError("open " + dir + "/" + kLockFile, errno);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(f.fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Error(ServiceErrc::AlreadyRunning);
    return utils::fs::ErrnoError("lock " + dir + "/" + kLockFile, errno);
  }
  // The lock lasts as long as the returned Fd; closing it, or the process ending, releases it.
  return Fd(std::move(f));
}

Result<std::unique_ptr<DbLock>> DbLock::Take(const std::string& db) {
  Fd f(::open((db + "/" + kDbLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return utils::fs::ErrnoError("open service database lock", errno);
  // Polls every 10 ms until kDbLockTimeout, so about 1000 tries over 10 seconds before reporting
  // the database busy; EINTR is retried like a busy lock.
  const auto deadline = std::chrono::steady_clock::now() + kDbLockTimeout;
  while (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return utils::fs::ErrnoError("lock service database", errno);
    if (std::chrono::steady_clock::now() >= deadline) return Error("service database " + db + " is busy");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unique_ptr<DbLock>(new DbLock(std::move(f)));
}

Activity ActivityOf(const std::string& dir) {
  // A held lock decides at once; the status and launch files are only consulted when nobody holds
  // it.
  if (ServiceLockHeld(dir)) return Activity::Running;
  auto st = ReadStatusFile(dir);
  if (!st || st->state != ServiceState::StartPending) return Activity::Inactive;
  auto l = ReadLaunchFile(dir);
  if (!l) return Activity::Inactive;
  const auto age = std::chrono::milliseconds(NowMs() - l->startedAtMs);
  // Example: a launch started 31000 ms ago is past the 30 s kStartWindow and counts as Inactive
  // whatever its pid.
  if (age > kStartWindow) return Activity::Inactive;
  // pid 0 means the launch is still under way, so it counts as launching without a process check.
  if (l->pid == 0 || PidAlive(l->pid)) return Activity::Launching;
  // It may have taken the lock and ended between the two looks.
  return ServiceLockHeld(dir) ? Activity::Running : Activity::Inactive;
}

// Removes a record marked for deletion once nothing runs it. Under DbLock.
bool CleanUpIfDeleted(const std::string& dir) {
  if (!Exists(dir + "/" + kDeletedFile)) return false;
  if (ActivityOf(dir) != Activity::Inactive) return false;
  std::error_code ec;
  // The error_code overload never throws; any error returns false even if some files were already
  // removed.
  fs::remove_all(dir, ec);
  return !ec;
}

Json ConfigToJson(std::string_view name, const ServiceConfig& c) {
  Json j = Json::object();
  j["name"] = std::string(name);
  kConfigFields.WriteMembers(j, c);
  return j;
}

Result<ServiceConfig> ConfigFromJson(const Json& j, std::string* name) {
  try {
    utils::json::ObjectReader r(j, kConfigFields.Context());
    ServiceConfig c;
    if (name) r.String("name", *name);
    // Members absent from the JSON keep the defaults of a new ServiceConfig; a wrong type or a
    // number too wide for its field throws and is returned as an Error below.
    kConfigFields.ReadMembers(r, c);
    return c;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace olvaris::platform::detail
