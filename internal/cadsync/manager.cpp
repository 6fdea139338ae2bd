/*
 * Runs the CAD integration's start and stop sequence and answers queries about the current run.
 * Start, Stop and Restart take `opMu_` and change `cur_`; Publish copies each change into an
 * immutable snapshot, and every getter reads only that snapshot, so it never waits on `opMu_`.
 * StartLocked performs its steps in order: page registration, database lookup or creation, client,
 * schema, migration, optional share mount, then the watcher. A failing step goes through
 * StartFailedLocked, which stops the run and schedules a retry task whose generation number lets a
 * later outside call cancel it. StopLocked cancels the run's stop source, waits for the watcher's
 * tasks, closes the agent and client, and withdraws the page.
 */
#include "internal/cadsync/manager.h"

#include <sys/stat.h>

#include "internal/cad/parser.h"
#include "internal/log/log.h"
#include "internal/utils/timefmt.h"

namespace olvaris::cadsync {

namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

// Maps each Errc value to its message; a value outside the enum falls through the switch to a
// generic text that carries its number.
std::string ErrcText(int c) {
  switch (Errc(c)) {
    case Errc::IntegrationNotRunning:
      return "cad integration not running";
    case Errc::SyncAlreadyOngoing:
      return "cad sync already ongoing";
    case Errc::NoFilesToSync:
      return "no xml files to sync in the cad folder";
  }
  return "cad manager error " + std::to_string(c);
}

// Builds the default database client from the reply's credentials for the given database name and
// wraps it for sharing with the run's tasks.
utils::Result<std::shared_ptr<dbClient>> DefaultNewClient(const stavelin::GetUserDataReplyV1& reply,
                                                          const std::string& database) {
  db::ClientOptions opts;
  opts.database = database;
  auto c = db::NewClient(db::CredentialsFrom(reply), opts);
  if (!c.ok()) return c.error();
  return std::shared_ptr<dbClient>(*c);
}

}  // namespace

// The category is built once, on first use, and shared by every error code of this enum.
std::error_code make_error_code(Errc e) {
  static const utils::CodeCategory category("cad manager", ErrcText);
  return {int(e), category};
}

// The enabled test captures `enabled` by value, so the page registered at start answers true and
// the one registered at stop answers false.
stavelin::WebPage getCadMappingsWebPage(bool enabled) {
  stavelin::WebPage p;
  p.Key = kCadRecordingsWebPageKey;
  p.Route = "/cad-recordings";
  p.Names = {{"en", "CAD recordings"}};
  p.Tooltips = {{"en", "Categorized events"}};
  p.ProductionStatus = "Release";
  p.PageType = "Tab";
  p.IsEnabled = [enabled] { return enabled; };
  return p;
}

Manager::Manager(stavelinClient& client, ManagerOptions options)
    : stavelinClient_(client), options_(std::move(options)) {
  // Publishes the empty initial state, so the getters have a snapshot before any Start.
  Publish();
}

std::unique_ptr<Manager> NewManager(stavelinClient& client, ManagerOptions options) {
  return std::make_unique<Manager>(client, std::move(options));
}

Manager::~Manager() { Stop(); }

// The state is copied before `snapMu_` is taken, so the lock covers only the pointer swap; readers
// still holding the old snapshot keep it alive.
void Manager::Publish() {
  auto s = std::make_shared<const State>(cur_);
  std::lock_guard lk(snapMu_);
  snap_ = std::move(s);
}

std::shared_ptr<const Manager::State> Manager::Snapshot() const {
  std::lock_guard lk(snapMu_);
  return snap_;
}

void Manager::Start(const cad::ConfigCad& config) {
  std::lock_guard lk(opMu_);
  CancelRetriesLocked();
  StartLocked(config);
}

void Manager::Stop() {
  std::lock_guard lk(opMu_);
  CancelRetriesLocked();
  StopLocked();
}

// A retry task already scheduled compares its captured generation with this counter and returns
// when they differ. Resetting the pause makes the next failure wait the first pause again.
void Manager::CancelRetriesLocked() {
  ++retryGeneration_;
  nextStartRetry_ = std::chrono::milliseconds(0);
  cur_.notRunningReason.clear();
  Publish();
}

void Manager::StartFailedLocked(const std::string& step, const utils::Error& err) {
  log::Error(step, err);
  StopLocked();
  // With firstStartRetry 10s and lastStartRetry 30s, successive failures wait 10s, 20s, 30s and
  // then 30s again, because min(40s, 30s) caps the doubling.
  const auto delay = nextStartRetry_.count() == 0 ? options_.firstStartRetry : nextStartRetry_;
  nextStartRetry_ = std::min(delay * 2, options_.lastStartRetry);
  cur_.notRunningReason = step + ": " + err.message();
  Publish();
  log::Info("starting cad manager again in " + utils::FormatDuration(delay));
  utils::Clock& clock = *options_.watcher.clock;
  // The task captures the generation and an absolute due time. It returns when it is stopped, when
  // an outside call has bumped the generation, or when a run is already up; otherwise it starts
  // again with the configuration last passed to StartLocked.
  tasks_.Go([this, &clock, gen = retryGeneration_, due = clock.Now() + delay](std::stop_token stop) {
    if (!clock.SleepUntil(stop, due)) return;
    std::lock_guard lk(opMu_);
    if (gen != retryGeneration_ || cur_.Running()) return;
    StartLocked(cur_.config);
  });
}

utils::Result<bool> Manager::Restart(const cad::ConfigCad& config) {
  std::lock_guard lk(opMu_);
  CancelRetriesLocked();
  // The settings on disk: the write below replaces the file whole or not
  // at all.
  const cad::ConfigCad previous = cur_.config;
  StopLocked();
  if (utils::Error err = options_.updateConfig(config)) {
    log::Error("failed to update cad config", err);
    // On a write failure, the previous settings, which the file still holds, are started again and
    // the write error is returned instead of the running flag.
    StartLocked(previous);
    return err;
  }
  StartLocked(config);
  // A disabled configuration is written and yields false without an error.
  return cur_.Running();
}

void Manager::StartLocked(const cad::ConfigCad& config) {
  // Recorded and published even when the start is refused below, so GetConfig reflects the last
  // request.
  cur_.config = config;
  Publish();
  // Refused when the config is disabled, a run is already up, or the config is invalid; in each
  // case this one log line follows.
  if (!(config.Enabled && !cur_.Running() && cad::ValidConfig(config))) {
    log::Info(std::string("unable to start cad manager: enabled ") + Bool(config.Enabled) + ", running " +
              Bool(cur_.Running()));
    return;
  }

  // From here the manager counts as running. The previous run's objects are
  // not handed out any more; its own tasks keep them alive.
  cur_.cancel = std::make_shared<std::stop_source>();
  // Cleared so that a getter called during this start gets ErrIntegrationNotRunning instead of a
  // stopped run's client, watcher or agent.
  cur_.dbClient.reset();
  cur_.watcher.reset();
  cur_.pubSubAgent.reset();
  cur_.folder.clear();
  Publish();
  log::Info("starting cad manager");

  if (utils::Error err = stavelinClient_.RegisterWebPages({getCadMappingsWebPage(true)})) {
    StartFailedLocked("failed to register cad mappings web page", err);
    return;
  }

  auto userData = stavelinClient_.GetDatabaseUserData();
  if (!userData.ok()) {
    StartFailedLocked("failed to get database user data", userData.error());
    return;
  }

  bool exists = false;
  for (const auto& d : userData->databases)
    if (d.Name == "cad") exists = true;
  // The database is created only when no listed database is named "cad".
  if (!exists) {
    if (utils::Error err = stavelinClient_.CreateDatabase("cad")) {
      StartFailedLocked("failed to create database", err);
      return;
    }
  }

  // A factory set in the options replaces the default client.
  auto client = options_.newClient ? options_.newClient(*userData) : DefaultNewClient(*userData, options_.databaseName);
  if (!client.ok()) {
    StartFailedLocked("failed to create database client", client.error());
    return;
  }
  cur_.dbClient = *client;
  cur_.pubSubAgent = pubsub::NewAgent<SyncStatus>();
  // From this publish on, getters of this run can reach the client and the agent.
  Publish();

  if (utils::Error err = cur_.dbClient->CreateSchema()) {
    StartFailedLocked("failed to create database schema", err);
    return;
  }
  if (utils::Error err = cur_.dbClient->Migrate()) {
    StartFailedLocked("failed to migrate database", err);
    return;
  }

  std::string folder = config.CADPath;
  // For a network folder the share is mounted, and the watcher uses the returned local path. A
  // password that fails to decode is logged and replaced by an empty one, so the mount is still
  // attempted.
  if (config.IsNetworkDrive) {
    std::string password;
    auto plain = DeobfuscatePassword(config.Password);
    if (plain.ok()) {
      password = std::move(*plain);
    } else {
      log::Error("failed to decode password", plain.error());
    }
    auto local = options_.mount(config.CADPath, config.UserName, password);
    if (!local.ok()) {
      StartFailedLocked("failed to mount drive " + config.CADPath, local.error());
      return;
    }
    folder = *local;
  }

  // The watcher owns the matcher and keeps the database client it uses.
  auto m = NewMatcher(*cur_.dbClient, stavelinClient_, kMatcherBatchSize, options_.recordedEventsInFlight);
  auto p = std::make_unique<cad::ParserImpl>(config, options_.parserLimits);
  // Runs on the watcher's clock, so a manual clock also drives the change-event delays.
  auto d = NewDebouncer(*options_.watcher.clock);
  // The watcher gets a copy that points at the local folder, while `cur_.config` keeps the
  // configured path that GetConfig reports.
  cad::ConfigCad watched = config;
  watched.CADPath = folder;
  cur_.watcher = NewWatcher(watched, std::move(p), std::move(m), cur_.dbClient, stavelinClient_, std::move(d),
                            cur_.pubSubAgent, tasks_, cur_.cancel->get_token(), options_.watcher);
  cur_.folder = folder;
  cur_.watcher->Start();
  // A successful start resets the backoff and clears the failure reason.
  nextStartRetry_ = std::chrono::milliseconds(0);
  cur_.notRunningReason.clear();
  Publish();
  QueueLeftoversLocked();
}

void Manager::QueueLeftoversLocked() {
  // The CSV file when its last sync did not finish or it changed since the
  // last finished one; every XML file (a synced one is gone).
  std::vector<std::string> files = cur_.watcher->FilesInFolder();
  // For CSV, the first listed file's modification time in nanoseconds is compared with the last
  // finished sync. A file written 60s ago is skipped after a sync that finished now, but queued
  // after a sync that finished an hour ago. A read error, an unfinished or absent sync, or a
  // failed stat keeps it queued.
  if (cur_.config.FileFormat != "xml" && !files.empty()) {
    auto state = cur_.dbClient->GetSyncResumeState();
    if (!state.ok()) {
      log::Error("failed to read the last sync, syncing the file again", state.error());
    } else if (state->any && state->lastFinished && state->lastFinishedTime) {
      struct stat st {};
      if (::stat(files.front().c_str(), &st) == 0 &&
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec <=
              state->lastFinishedTime->UnixNanos())
        files.clear();
    }
  }
  if (files.empty()) return;
  for (const auto& f : files) log::Info("syncing " + f + ", left from before the start");
  // From a task: the queue may be full, and the lock is held here.
  tasks_.Go([w = cur_.watcher, files = std::move(files)](std::stop_token) {
    // Stops at the first refusal, which means the watcher's queue has closed.
    for (const auto& f : files)
      if (!w->QueueSync(f)) return;
  });
}

void Manager::StopLocked() {
  // Does nothing when not running, so a second Stop, or a Stop after a refused start, leaves the
  // page registrations alone.
  if (!cur_.Running()) return;
  log::Info("stopping cad manager");
  cur_.cancel->request_stop();
  cur_.cancel.reset();
  // Published before the wait, so the getters report stopped at once while the watcher's tasks
  // drain.
  Publish();
  if (cur_.watcher) cur_.watcher->WatcherWaitGroup().Wait();
  // The agent and the client are closed only after the watcher's wait group returns.
  if (cur_.pubSubAgent) cur_.pubSubAgent->Close();
  if (cur_.dbClient) cur_.dbClient->Close();
  // A failed withdrawal is only logged; the run stays stopped.
  if (utils::Error err = stavelinClient_.RegisterWebPages({getCadMappingsWebPage(false)}))
    log::Error("failed to remove cad mappings web page", err);
}

bool Manager::IsRunning() const { return Snapshot()->Running(); }

std::string Manager::NotRunningReason() const {
  auto s = Snapshot();
  return s->Running() ? std::string() : s->notRunningReason;
}

cad::ConfigCad Manager::GetConfig() const { return Snapshot()->config; }

std::string Manager::WatchedFolder() const {
  auto s = Snapshot();
  return s->Running() ? s->folder : std::string();
}

// A run that is stopped, or still starting before its client exists, answers
// ErrIntegrationNotRunning.
utils::Result<std::vector<std::string>> Manager::GetOfficers() const {
  auto s = Snapshot();
  if (!s->Running() || !s->dbClient) return ErrIntegrationNotRunning;
  return s->dbClient->GetOfficers();
}

utils::Result<std::vector<sqlc::GetCadRecordingsRow>> Manager::GetCadRecordings(
    const sqlc::GetCadRecordingsParams& p) const {
  auto s = Snapshot();
  if (!s->Running() || !s->dbClient) return ErrIntegrationNotRunning;
  return s->dbClient->GetCadRecordings(p);
}

utils::Result<std::int64_t> Manager::GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) const {
  auto s = Snapshot();
  if (!s->Running() || !s->dbClient) return ErrIntegrationNotRunning;
  return s->dbClient->GetCadRecordingsCount(p);
}

utils::Result<sqlc::CadSync> Manager::GetCadSync() const {
  auto s = Snapshot();
  if (!s->Running() || !s->dbClient) return ErrIntegrationNotRunning;
  return s->dbClient->GetCadSync();
}

utils::Result<std::shared_ptr<PubSubAgent>> Manager::GetSyncAgent() const {
  auto s = Snapshot();
  if (!s->Running() || !s->pubSubAgent) return ErrIntegrationNotRunning;
  return s->pubSubAgent;
}

// Needs no running integration. The list error is logged in full, while the caller gets only a
// generic message.
utils::Result<stavelin::Id> Manager::GetCadRecordingsWebPageId() const {
  auto pages = stavelinClient_.GetWebPageList();
  if (!pages.ok()) {
    log::Error("failed to get web page list", pages.error());
    return utils::Error("failed to get web page list");
  }
  for (const auto& p : *pages)
    if (p.Info.Key == kCadRecordingsWebPageKey) return p.webPageId;
  return utils::Error("CAD recordings web page key not found");
}

utils::Error Manager::TriggerSync() {
  // Works on one snapshot throughout. A sync that is already processing is refused rather than
  // queued behind it.
  auto s = Snapshot();
  if (!s->Running() || !s->watcher) return ErrIntegrationNotRunning;
  if (s->watcher->IsProcessing()) {
    log::Info("sync already ongoing, skipping...");
    return ErrSyncAlreadyOngoing;
  }
  std::vector<std::string> paths;
  // XML syncs every file the watcher lists; CSV always queues the configured file path under the
  // watched folder.
  if (s->config.FileFormat == "xml") {
    paths = s->watcher->FilesInFolder();
    if (paths.empty()) return kErrNoFilesToSync;
  } else {
    paths.push_back(JoinPath(s->folder, s->config.CADFileName));
  }
  // The queue is closed once the watcher task has ended (the folder could
  // not be watched): nothing can sync until the next restart.
  for (const auto& p : paths) {
    if (!s->watcher->QueueSync(p)) {
      log::Info("cad folder watcher has ended, restart the integration to sync again");
      return ErrIntegrationNotRunning;
    }
  }
  return {};
}

}  // namespace olvaris::cadsync
