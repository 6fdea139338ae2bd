#pragma once
// The service database's records, within the service-control layer: the
// record layout, its files (configuration, status, launch) and the locks
// that say whether a service runs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/service_control.h"
#include "internal/utils/fd.h"
#include "internal/utils/json.h"

namespace olvaris::platform::detail {

using Json = utils::json::Json;

// Record layout.
inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kStatusFile = "status.json";
inline constexpr const char* kLaunchFile = "launch.json";  // pid and time of the last Start
inline constexpr const char* kStartArgsFile = "start-args.json";
inline constexpr const char* kDeletedFile = "deleted";  // marked for deletion
inline constexpr const char* kLockFile = "lock";        // held by the running service
inline constexpr const char* kSocketFile = "control.sock";
inline constexpr const char* kOutputFile = "output.log";  // the service's standard output and error
inline constexpr const char* kDbLockFile = ".lock";

// A launched program that has not taken its record's lock within this time
// no longer counts as starting.
inline constexpr auto kStartWindow = std::chrono::seconds(30);
// How long a control waits for the service to take it.
inline constexpr auto kControlTimeout = std::chrono::seconds(30);
inline constexpr auto kDbLockTimeout = std::chrono::seconds(10);

std::int64_t NowMs();

// Whole-file replacement (utils::fs::ReplaceFile, mode 0600), so a reader
// never sees half a file; the error names the temporary file, as this layer
// always has.
utils::Error WriteFileAtomic(const std::string& path, std::string_view data);
utils::Result<Json> ReadJsonFile(const std::string& path);
bool Exists(const std::string& p);

// The record folder name of a service name; ServiceErrc::InvalidName for names the
// Windows rules refuse.
utils::Result<std::string> RecordKey(std::string_view name);
std::string RecordDir(const std::string& db, const std::string& key);

Json StatusToJson(const ServiceStatus& s);
utils::Result<ServiceStatus> StatusFromJson(const Json& j);
utils::Error WriteStatusFile(const std::string& dir, const ServiceStatus& s);
std::optional<ServiceStatus> ReadStatusFile(const std::string& dir);

struct LaunchInfo {
  int pid = 0;  // 0 while the launch is under way
  std::int64_t startedAtMs = 0;
};
utils::Error WriteLaunchFile(const std::string& dir, const LaunchInfo& l);
std::optional<LaunchInfo> ReadLaunchFile(const std::string& dir);

// A process that exists and is not a zombie.
bool PidAlive(int pid);

// True while some process holds the record's service lock.
bool ServiceLockHeld(const std::string& dir);
// Takes the service lock for this process; ServiceErrc::AlreadyRunning when another
// holder has it.
utils::Result<utils::Fd> TakeServiceLock(const std::string& dir);

// Serialises changes to the database (create, delete, start, clean-up).
class DbLock {
 public:
  static utils::Result<std::unique_ptr<DbLock>> Take(const std::string& db);

 private:
  explicit DbLock(utils::Fd f) : fd_(std::move(f)) {}
  utils::Fd fd_;
};

enum class Activity { Inactive, Launching, Running };
Activity ActivityOf(const std::string& dir);

// Removes a record marked for deletion once nothing runs it. Under DbLock.
bool CleanUpIfDeleted(const std::string& dir);

Json ConfigToJson(std::string_view name, const ServiceConfig& c);
utils::Result<ServiceConfig> ConfigFromJson(const Json& j, std::string* name);

}  // namespace olvaris::platform::detail
