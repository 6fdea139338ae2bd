#pragma once
// The CAD manager: the long-lived object through which the service sees the
// CAD integration. Start registers the CAD recordings page, prepares the
// database through the Stavelin server, connects the share and starts the
// folder watcher; Stop tears the run down; Restart stops, writes CAD.json
// and starts.
//
// Start, Stop and Restart are serialised by one lock. The getters never
// take it: they read a snapshot of the current run, so they answer at once
// while a slow start is under way. Every run builds its own objects and the
// tasks of a run hold them, so a run that was stopped or replaced lives on
// until its last sync has ended. The manager owns those tasks and waits for
// them when it goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "internal/cad/config.h"
#include "internal/cad/parser.h"
#include "internal/cadsync/matcher.h"
#include "internal/cadsync/mount.h"
#include "internal/cadsync/stavelin_client.h"
#include "internal/cadsync/watcher.h"
#include "internal/sqlc/models.h"
#include "internal/utils/error.h"

namespace olvaris::cadsync {

// The manager's own failures, told apart with Error::Is.
enum class Errc {
  IntegrationNotRunning = 1,  // "cad integration not running"
  SyncAlreadyOngoing,         // "cad sync already ongoing"
  NoFilesToSync,              // "no xml files to sync in the cad folder"
};
std::error_code make_error_code(Errc e);

}  // namespace olvaris::cadsync

template <>
struct std::is_error_code_enum<olvaris::cadsync::Errc> : std::true_type {};

namespace olvaris::cadsync {

inline const utils::Error ErrIntegrationNotRunning{Errc::IntegrationNotRunning};
inline const utils::Error ErrSyncAlreadyOngoing{Errc::SyncAlreadyOngoing};
inline const utils::Error kErrNoFilesToSync{Errc::NoFilesToSync};

inline constexpr const char* kCadRecordingsWebPageKey = "5c41311f-3aed-44b1-b5cb-18c15a9a49b8";

// The CAD recordings page with an enabled test that answers `enabled`.
stavelin::WebPage getCadMappingsWebPage(bool enabled);

using NewDbClientFunc =
    std::function<utils::Result<std::shared_ptr<dbClient>>(const stavelin::GetUserDataReplyV1& reply)>;

struct ManagerOptions {
  WatcherOptions watcher;
  MountFunc mount = ConnectShare;
  NewDbClientFunc newClient;  // empty: db::NewClient with the reply's credentials
  // The database the default client connects to; tests sharing one server
  // use names of their own.
  std::string databaseName = std::string(db::DatabaseName);
  std::function<utils::Error(const cad::ConfigCad&)> updateConfig = cad::UpdateConfig;
  // Recorded-events requests the matcher has in flight at once.
  std::size_t recordedEventsInFlight = kRecordedEventsInFlight;
  // The parser's limits (tests shrink the batches).
  cad::ParserLimits parserLimits;
  // A start that failed at a step (the broker or the database away, as
  // after a reboot) is tried again while the settings say enabled: after the
  // first pause, doubling up to the last. On options.watcher.clock.
  std::chrono::milliseconds firstStartRetry{10'000};
  std::chrono::milliseconds lastStartRetry{600'000};
};

class Manager {
 public:
  // `client` outlives the manager.
  explicit Manager(stavelinClient& client, ManagerOptions options = {});
  // Stops a running integration.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Failures are logged; a failed step leaves the manager stopped and tries
  // the start again later (ManagerOptions::firstStartRetry) until a start,
  // stop or restart from outside replaces it.
  void Start(const cad::ConfigCad& config);
  void Stop();
  // Stop, write the configuration, Start; gives IsRunning afterwards, or
  // the write's error (the manager then starts again with the settings it
  // had, which are still those on disk).
  utils::Result<bool> Restart(const cad::ConfigCad& config);

  bool IsRunning() const;
  // Why the manager is not running while it tries to start again (the failed
  // step's log line and error); empty otherwise.
  std::string NotRunningReason() const;
  cad::ConfigCad GetConfig() const;
  utils::Result<std::vector<std::string>> GetOfficers() const;
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(const sqlc::GetCadRecordingsParams& p) const;
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) const;
  utils::Result<sqlc::CadSync> GetCadSync() const;
  utils::Result<std::shared_ptr<PubSubAgent>> GetSyncAgent() const;
  // Works whether or not the integration runs.
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() const;
  // CSV: queues the file. XML: queues every XML file of the folder, oldest
  // first, or gives kErrNoFilesToSync when there is none.
  utils::Error TriggerSync();

  // The folder the current run watches (the share's mount for a network
  // folder); empty while stopped.
  std::string WatchedFolder() const;

 private:
  // The fields of one run as the getters see them.
  struct State {
    cad::ConfigCad config;
    std::shared_ptr<std::stop_source> cancel;  // present exactly while running
    // Shared with the run's tasks, which keep them after the run is replaced.
    std::shared_ptr<cadsync::dbClient> dbClient;
    std::shared_ptr<Watcher> watcher;
    std::shared_ptr<PubSubAgent> pubSubAgent;  // and with the status subscribers
    std::string folder;
    std::string notRunningReason;
    bool Running() const { return cancel && !cancel->stop_requested(); }
  };

  void StartLocked(const cad::ConfigCad& config);
  // A step of the start failed: logs it, stops and schedules the next try.
  void StartFailedLocked(const std::string& step, const utils::Error& err);
  // Ends pending start retries and their growing pause (a call from outside).
  void CancelRetriesLocked();
  // Queues what change events would have queued while nobody watched.
  void QueueLeftoversLocked();
  void StopLocked();
  void Publish();
  std::shared_ptr<const State> Snapshot() const;

  stavelinClient& stavelinClient_;
  const ManagerOptions options_;

  std::mutex opMu_;                              // serialises Start, Stop and Restart
  State cur_;                                    // under opMu_
  std::uint64_t retryGeneration_ = 0;            // under opMu_; a retry runs only for its generation
  std::chrono::milliseconds nextStartRetry_{0};  // under opMu_; 0: none failed yet

  mutable std::mutex snapMu_;
  std::shared_ptr<const State> snap_;  // shared with the getters still reading it

  // Last: the runs' tasks, stopped runs' syncs among them, end before the
  // rest goes.
  tasks::TaskGroup tasks_;
};

std::unique_ptr<Manager> NewManager(stavelinClient& client, ManagerOptions options = {});

}  // namespace olvaris::cadsync
