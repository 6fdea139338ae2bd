#pragma once
// Service control on Linux: the small part of a Windows-style service control
// manager that the component needs, with the same numbers for states,
// controls and accepted controls.
//
// The "service database" is a folder (OLVARIS_SERVICE_DB, default
// /var/lib/olvaris/services) with one record folder per service. A record
// holds the service's configuration; while the service runs, its process
// holds a lock on the record, serves control requests on a Unix-domain socket
// in the record and writes every status report there. Managing services needs
// write access to the database folder (root for the default one).
//
// Manager side: ServiceManager / Service (create, open, delete, start,
// control, query). Service side: IsService, RunService (the dispatcher) and
// RunConsole (the same handler run from a terminal).
#include <cstdint>
#include <string>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/utils/channel.h"
#include "internal/utils/error.h"

namespace olvaris::platform {

// Environment variable that moves the service database (tests use a
// temporary folder).
inline constexpr const char* kServiceDbEnv = "OLVARIS_SERVICE_DB";
inline constexpr const char* kDefaultServiceDb = "/var/lib/olvaris/services";
// Set by Start in the launched program's environment: the name of the
// service it runs as. Its presence is what "started as a service" means.
inline constexpr const char* kServiceNameEnv = "OLVARIS_SERVICE_NAME";

// Service states.
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Controls. Codes 128..255 are service-defined and passed through.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

// Accepted-controls bits.
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptPauseAndContinue = 2;
inline constexpr std::uint32_t kAcceptShutdown = 4;

// Configuration values.
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;
inline constexpr std::uint32_t kStartManual = 3;  // demand start
inline constexpr std::uint32_t kErrorIgnore = 0;
inline constexpr const char* kLocalSystem = "LocalSystem";
// Exit code reported for a service whose process ended without reporting
// stopped (it crashed or was killed).
inline constexpr std::uint32_t kExitProcessAborted = 1067;
inline constexpr std::uint32_t kExitServiceSpecific = 1066;

// Error texts of the layer: the texts of the ServiceErrc codes below.
inline constexpr const char* kErrServiceExists = "The specified service already exists.";
inline constexpr const char* kErrServiceDoesNotExist = "The specified service does not exist as an installed service.";
inline constexpr const char* kErrMarkedForDelete = "The specified service has been marked for deletion.";
inline constexpr const char* kErrAlreadyRunning = "An instance of the service is already running.";
inline constexpr const char* kErrNotActive = "The service has not been started.";
inline constexpr const char* kErrCannotAcceptControl = "The service cannot accept control messages at this time.";
inline constexpr const char* kErrInvalidControl = "The requested control is not valid for this service.";
inline constexpr const char* kErrRequestTimeout =
    "The service did not respond to the start or control request in a timely fashion.";
inline constexpr const char* kErrInvalidName = "The name is invalid.";
inline constexpr const char* kErrInvalidParameter = "The parameter is incorrect.";
inline constexpr const char* kErrNoServiceController =
    "The service process could not connect to the service controller.";

// The codes of the layer's own failures, for callers that must tell them
// apart: error.Is(ServiceErrc::NotActive). Each prints as its kErr text.
enum class ServiceErrc {
  ServiceExists = 1,
  ServiceDoesNotExist,
  MarkedForDelete,
  AlreadyRunning,
  NotActive,
  CannotAcceptControl,
  InvalidControl,
  RequestTimeout,
  InvalidName,
  InvalidParameter,
  NoServiceController,
};
std::error_code make_error_code(ServiceErrc e);

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  std::uint32_t accepts = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t processId = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;

  bool operator==(const ServiceStatus&) const = default;
};

struct ServiceConfig {
  std::uint32_t serviceType = kServiceOwnProcess;
  std::uint32_t startType = kStartManual;
  std::uint32_t errorControl = kErrorIgnore;
  // Program path and arguments as one command line; a path with a blank is
  // in double quotes (QuoteCommandArg).
  std::string binaryPathName;
  std::string displayName;
  std::string description;
  std::string serviceStartName = kLocalSystem;  // the account; empty means LocalSystem
};

// The database folder in use: $OLVARIS_SERVICE_DB or the default.
std::string ServiceDatabasePath();

// One command-line argument quoted the Windows way: in double quotes when it
// has a blank or tab (or is empty), quotes and the backslashes before them
// escaped. SplitCommandLine reverses it.
std::string QuoteCommandArg(std::string_view arg);
std::vector<std::string> SplitCommandLine(std::string_view line);

class Service;

// A connection to the service database. Cheap to copy.
class ServiceManager {
 public:
  // Opens (creating when missing) the database folder; fails when it cannot
  // be created or written.
  static utils::Result<ServiceManager> Connect();
  static utils::Result<ServiceManager> ConnectAt(std::string dbPath);

  // New record with `config` (its binaryPathName is replaced by the quoted
  // exePath and args). Fails when a service of that name exists or is still
  // marked for deletion. Names match without regard to letter case.
  utils::Result<Service> CreateService(std::string_view name, std::string_view exePath, ServiceConfig config,
                                       const std::vector<std::string>& args = {}) const;
  utils::Result<Service> OpenService(std::string_view name) const;
  utils::Result<std::vector<std::string>> ListServices() const;
  // Connections hold nothing here: disconnecting cannot fail.
  void Disconnect() {}
  const std::string& Path() const { return db_; }

 private:
  explicit ServiceManager(std::string db) : db_(std::move(db)) {}
  std::string db_;
};

// An opened service record.
class Service {
 public:
  const std::string& Name() const { return name_; }

  // Removes the record; a running (or starting) service is only marked and
  // its record goes when its process ends.
  utils::Error Delete();
  // Launches the recorded program detached, in its own session, with
  // OLVARIS_SERVICE_NAME and OLVARIS_SERVICE_DB set; does not wait for it to
  // run. `args` reach the handler's Execute after the service name.
  utils::Error Start(const std::vector<std::string>& args = {});
  // Hands the control to the running service and returns its status at the
  // time the service took the request.
  utils::Result<ServiceStatus> Control(std::uint32_t control);
  // The last status the service reported; stopped when its process is gone.
  utils::Result<ServiceStatus> Query() const;
  // True while a run of the service holds its record or a launch is under
  // way, whatever it last reported. The run lets the record go when it
  // returns, a moment before its process ends and lets go of the instance
  // lock: a caller that needs the process gone waits for that lock as well.
  bool Active() const;
  utils::Result<ServiceConfig> Config() const;
  // Handles hold nothing here: closing cannot fail.
  void Close() {}

 private:
  friend class ServiceManager;
  Service(std::string db, std::string key, std::string name)
      : db_(std::move(db)), key_(std::move(key)), name_(std::move(name)) {}
  std::string db_;
  std::string key_;  // record folder name
  std::string name_;
};

// ---- The service's side ----

struct ChangeRequest {
  std::uint32_t cmd = 0;
  ServiceStatus currentStatus;  // the last status the service reported
};
using ChangeRequests = utils::Channel<ChangeRequest>;
using StatusReports = utils::Channel<ServiceStatus>;

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Runs the service: reads change requests, sends status reports, returns
  // (service-specific exit code flag, exit code). args[0] is the service
  // name, then the start arguments. Stopped is reported after it returns.
  virtual std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args, ChangeRequests& requests,
                                                 StatusReports& status) = 0;
};

// True when this process was launched by Service::Start.
utils::Result<bool> IsService();

// The dispatcher: runs `handler` as the service Start launched. Like an
// own-process service it serves the record named by OLVARIS_SERVICE_NAME
// whatever `name` says, and fails without that marker. Serves control
// requests until Execute returns, writes every status report, and reports
// stopped at the end. SIGTERM becomes a shutdown request while the service
// accepts one (and ends the process otherwise).
utils::Error RunService(std::string_view name, ServiceHandler& handler);

// The console runner: runs `handler` in this process without a record;
// SIGINT, SIGTERM and SIGHUP become stop requests.
utils::Error RunConsole(std::string_view name, ServiceHandler& handler);

}  // namespace olvaris::platform

template <>
struct std::is_error_code_enum<olvaris::platform::ServiceErrc> : std::true_type {};
