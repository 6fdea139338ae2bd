/*
 * Watches the CAD folder through a notifier and turns create and write events for accepted files
 * into debounced entries on a bounded sync channel. A single sync task drains that channel and
 * processes each path in turn. Each sync fetches cameras, stores a sync record, and lets the
 * parser feed a batch queue. Two tasks pipeline the matcher's fetch and store steps over that
 * queue, and the result decides whether an XML file is removed and whether the path is retried
 * with a doubling delay. retryDelay_ is shared between file events and syncs under retryMu_, and
 * EndWatcher closes the channel so late senders give up.
 */
#include "internal/cadsync/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"
#include "internal/utils/timefmt.h"

namespace olvaris::cadsync {

namespace notify = platform::notify;

// Normalises a path purely lexically. It collapses repeated slashes, drops "." and lets ".."
// remove the element before it. For example, "a//b/../c/" becomes "a/c", "/../x" becomes "/x" and
// "../../a" stays "../../a". An empty path or one that cleans away to nothing gives ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." already kept cannot be cancelled, so leading ".." elements of a relative path
      // accumulate. Above the root they are simply dropped.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  // An empty folder yields just the cleaned name, and two empty parts give an empty string, not
  // ".". JoinPath("/cad/", "x.csv") gives "/cad/x.csv".
  if (folder.empty()) return name.empty() ? std::string() : CleanPath(name);
  if (name.empty()) return CleanPath(folder);
  return CleanPath(std::string(folder) + "/" + std::string(name));
}

// Scans back from the end and stops at the last slash, so a dot in a folder name never counts.
// "a/b.tar.gz" gives ".gz", "dir.v2/file" gives "", and "a/.hidden" gives ".hidden".
std::string PathExt(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

Watcher::Watcher(cad::ConfigCad config, std::unique_ptr<cad::parser> parser, std::unique_ptr<matcher> matcher,
                 std::shared_ptr<dbClient> db, stavelinClient& client, std::unique_ptr<Debouncer> debouncer,
                 std::shared_ptr<PubSubAgent> agent, tasks::TaskGroup& tasks, std::stop_token ctx,
                 WatcherOptions options)
    : config_(std::move(config)),
      dbClient_(std::move(db)),
      parser_(std::move(parser)),
      matcher_(std::move(matcher)),
      stavelinClient_(client),
      debouncer_(std::move(debouncer)),
      syncCh_(std::make_shared<utils::Channel<std::string>>(kSyncQueueCapacity)),
      agent_(std::move(agent)),
      tasks_(tasks),
      ctx_(std::move(ctx)),
      options_(options),
      ready_(std::make_shared<utils::Channel<bool>>(1)) {}

std::shared_ptr<Watcher> NewWatcher(cad::ConfigCad config, std::unique_ptr<cad::parser> parser,
                                    std::unique_ptr<matcher> matcher, std::shared_ptr<dbClient> db,
                                    stavelinClient& client, std::unique_ptr<Debouncer> debouncer,
                                    std::shared_ptr<PubSubAgent> agent, tasks::TaskGroup& tasks, std::stop_token ctx,
                                    WatcherOptions options) {
  return std::make_shared<Watcher>(std::move(config), std::move(parser), std::move(matcher), std::move(db), client,
                                   std::move(debouncer), std::move(agent), tasks, std::move(ctx), options);
}

// The watcher task calls shared_from_this, so a Watcher must be owned by a shared_ptr, as
// NewWatcher makes it. Start returns once the task reports whether it is watching or readyWait
// runs out, whichever comes first.
void Watcher::Start(std::chrono::milliseconds readyWait) {
  // Counted before the task starts, and paired with the Done in EndWatcher.
  watcherWg_.Add(1);
  tasks_.Go([self = shared_from_this()](std::stop_token) { self->RunWatcher(); });
  bool watching = false;
  ready_->ReceiveFor(watching, readyWait);
}

// Fails once EndWatcher has closed the channel.
bool Watcher::QueueSync(const std::string& path) { return syncCh_->Send(path); }

void Watcher::RunWatcher() {
  log::Info("started watching " + config_.CADPath);
  auto notifier = notify::Notifier::Create(options_.notify);
  if (!notifier.ok()) {
    log::Error("error creating watcher", notifier.error());
    // On either setup failure no sync loop is started, but EndWatcher still runs so the channel is
    // closed and the wait group released.
    ready_->TrySend(false);
    EndWatcher();
    return;
  }
  if (utils::Error err = (*notifier)->Add(CleanPath(config_.CADPath))) {
    log::Error("error adding watcher", err);
    ready_->TrySend(false);
    CloseWatcher(**notifier);
    EndWatcher();
    return;
  }
  // Ready is reported only after the watch is in place, and the sync loop starts only then.
  ready_->TrySend(true);
  tasks_.Go([self = shared_from_this()](std::stop_token) { self->SyncLoop(); });
  FsEventLoop(**notifier);
  CloseWatcher(**notifier);
  EndWatcher();
}

void Watcher::EndWatcher() {
  // Timers are stopped before the channel closes, and any that still fire find it closed.
  debouncer_->StopAll();
  // Late senders (a fired timer, a manual sync) see the closed queue and
  // give up instead of failing.
  syncCh_->Close();
  watcherWg_.Done();
}

void Watcher::FsEventLoop(notify::Notifier& notifier) {
  // Cancellation wakes the loop without waiting for a file event.
  std::stop_callback wake(ctx_, [&notifier] { notifier.Wake(); });
  for (;;) {
    // Checked on every pass, so a Wake sent by the stop callback ends the loop here.
    if (ctx_.stop_requested()) {
      log::Info("stopped watching " + config_.CADPath);
      return;
    }
    auto msg = notifier.Messages().Receive();
    if (!msg) return;  // the stream ended
    // After a stop, pending messages are skipped and the next pass logs and returns.
    if (ctx_.stop_requested()) continue;
    switch (msg->kind) {
      case notify::Message::Wake:
        break;
      case notify::Message::Error:
        log::Error("watcher error", msg->error);
        break;
      case notify::Message::Event:
        HandleFileEvent(msg->event);
        break;
    }
  }
}

void Watcher::CloseWatcher(notify::Notifier& notifier) {
  utils::Error err = notifier.Close();
  log::Info("watcher closed");
  if (err) log::Error("error closing watcher", err);
}

void Watcher::HandleFileEvent(const notify::Event& event) {
  // Other event kinds, such as removals and renames, are ignored.
  if (!event.Has(notify::kCreate) && !event.Has(notify::kWrite)) return;
  if (!ShouldProcessFile(event.Name)) return;
  const std::string path = event.Name;
  {
    // A changed file starts afresh: its pending retry is replaced below.
    std::lock_guard lk(retryMu_);
    // Resets the backoff, so the file's next retry starts again at firstRetryDelay.
    retryDelay_.erase(path);
  }
  Queue(path, options_.debounceDelay);
}

void Watcher::Queue(const std::string& path, std::chrono::milliseconds delay) {
  // The timer captures the shared channel and a copy of the path, not the watcher, so a timer that
  // fires after the watcher ends only touches the channel.
  debouncer_->Debounce(path, delay, [ch = syncCh_, path] {
    log::Info("file updated: " + path);
    if (!ch->Send(path)) log::Info("cad watcher has stopped, not syncing " + path);
  });
}

void Watcher::RetryLater(const std::string& path) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lk(retryMu_);
    // The first retry of a path uses firstRetryDelay, and each later one doubles up to
    // lastRetryDelay. With 1 s and 8 s the delays run 1, 2, 4, 8, 8 s until a success or a new
    // file event erases the entry.
    auto [at, fresh] = retryDelay_.try_emplace(path, options_.firstRetryDelay);
    delay = at->second;
    at->second = std::min(delay * 2, options_.lastRetryDelay);
  }
  log::Info("syncing " + path + " again in " + utils::FormatDuration(delay));
  Queue(path, delay);
}

// Lists regular files the watcher would accept, oldest modification first, with ties ordered by
// path. An error while iterating stops the listing, which is logged, and the files found so far
// are still returned.
std::vector<std::string> Watcher::FilesInFolder() const {
  std::vector<std::pair<std::int64_t, std::string>> found;  // modification time, path
  std::error_code ec;
  std::filesystem::directory_iterator it(config_.CADPath, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is listed too.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ShouldProcessFile(path)) continue;
    // Seconds and nanoseconds are folded into one nanosecond count, so sorting the pairs orders
    // files by time.
    found.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, path);
  }
  if (ec) log::Error("failed to list " + config_.CADPath, utils::Error(ec.message()));
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [t, p] : found) out.push_back(std::move(p));
  return out;
}

bool Watcher::ShouldProcessFile(const std::string& path) const {
  const std::string ext = PathExt(path);
  // For csv only the one configured file counts. The names are compared case-insensitively after
  // cleaning, but the extension check is case-sensitive, so "CAD.CSV" is rejected.
  if (config_.FileFormat == "csv") {
    if (ext != ".csv") return false;
    return utils::ToLower(CleanPath(path)) == utils::ToLower(JoinPath(config_.CADPath, config_.CADFileName));
  }
  if (config_.FileFormat == "xml") return ext == ".xml";
  // Any other FileFormat accepts no file.
  return false;
}

void Watcher::SyncLoop() {
  while (auto path = syncCh_->Receive()) Sync(*path);
}

void Watcher::Sync(const std::string& path) {
  const auto started = options_.clock->Now();
  processing_.store(true);
  // The destructor runs on every return path, clearing processing_ and logging the elapsed time.
  struct Done {
    Watcher* w;
    utils::Clock::TimePoint started;
    ~Done() {
      w->processing_.store(false);
      log::Info("CAD file took " + utils::FormatDuration(w->options_.clock->Now() - started) + " to process");
    }
  } done{this, started};

  auto cameras = stavelinClient_.GetCameras();
  if (!cameras.ok()) {
    log::Error("failed to get cameras", cameras.error());
    agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusFail));
    // A failed camera fetch is retried with backoff unless the watcher is stopping.
    if (!ctx_.stop_requested()) RetryLater(path);
    return;
  }
  // With no cameras nothing can match, so the sync fails without a retry.
  if (cameras->empty()) {
    log::Info("no cameras found");
    agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusFail));
    return;
  }

  // A sync can go on without a stored sync record; the check further down then treats it as
  // incomplete and retries it.
  std::optional<std::int64_t> syncId;
  auto stored = dbClient_->StoreSync(utils::Time::Now());
  if (stored.ok()) {
    syncId = *stored;
  } else {
    log::Error("failed to set sync time", stored.error());
  }

  agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusProcessing));

  auto queue = std::make_shared<cad::BatchQueue>(cad::kBatchQueueCapacity);
  auto outcome = std::make_shared<MatchStats>();
  // The matcher works in two steps on two tasks: the recorded events of a
  // part are fetched while the part before it is stored and categorised, so
  // that neither the Stavelin server nor the database waits for the other.
  // The parts are stored and categorised in the file's order; the incidents
  // of an XML batch are parts of their own (each has its own category
  // requests and stored ids, its stores after the previous incident's).
  auto fetched = std::make_shared<utils::Channel<MatchRequest>>(0);
  // Both tasks are counted before either starts, so Wait cannot return between them.
  jobsWg_.Add(2);
  tasks_.Go([self = shared_from_this(), queue, fetched, cams = std::move(*cameras)](std::stop_token) {
    while (auto batch = queue->Receive())
      for (std::size_t part = 0; part < batch->PartCount(); ++part)
        fetched->Send(self->matcher_->createRequest(batch->Part(part), cams));
    // Closing fetched ends the second task's loop once the queue runs dry.
    fetched->Close();
    self->jobsWg_.Done();
  });
  tasks_.Go([self = shared_from_this(), fetched, outcome, syncId, path](std::stop_token) {
    std::size_t batches = 0;
    while (auto req = fetched->Receive()) {
      // Finish runs in the order the requests arrive, which is the file's part order, and each
      // part's stats are added to the shared total.
      MatchStats s = self->matcher_->Finish(std::move(*req), syncId);
      *outcome += s;
      ++batches;
      log::Info("cad batch matched", "path", path, "batch", static_cast<std::int64_t>(batches), "records",
                static_cast<std::int64_t>(s.records), "eventsStored", static_cast<std::int64_t>(s.eventsStored),
                "recordsSoFar", static_cast<std::int64_t>(outcome->records));
    }
    self->jobsWg_.Done();
  });

  // Returns before jobsWg_.Wait, so no file removal or retry follows a parse error.
  if (utils::Error err = parser_->parseFileUpdate(path, *queue)) {
    // The matcher goes on with what it got; nobody waits for it here.
    log::Error("error processing file update of " + path, err);
    agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusFail));
    return;
  }

  jobsWg_.Wait();

  // The stop state is read after both tasks finish, so a stop during matching is seen.
  const bool stopped = ctx_.stop_requested();
  if (config_.FileFormat == "xml") {
    // Only a file whose dispatches all reached the database with their
    // categorisation goes, and never by a run that has been stopped
    // meanwhile (its stores went nowhere). A kept file takes part in the
    // retry below.
    if (stopped) {
      log::Info("cad integration stopped during the sync, keeping file " + path);
    } else if (!outcome->AllStored()) {
      log::Error("not every dispatch of " + path + " was stored and categorised, keeping the file",
                 utils::Error(std::to_string(outcome->fetchFailed) + " recorded-event requests failed, " +
                              std::to_string(outcome->storeFailed) + " stores failed, " +
                              std::to_string(outcome->requestsFailed) + " category requests not stored"));
    } else if (::unlink(path.c_str()) != 0) {
      log::Error("failed to remove file " + path, utils::fs::ErrnoError("remove", path, errno));
    }
  }

  // Both causes publish a failure and schedule a retry; the XML file, if kept above, is processed
  // again.
  if (outcome->OutsideFailures() || !syncId) {
    // Rows are missing for reasons outside the file: say so, and try again
    // (the stores are keyed upserts, so a second pass adds nothing twice).
    const utils::Error why(syncId ? "rows failed for reasons outside the file" : "the sync record was not stored");
    log::Error("cad file sync incomplete, trying again", why, "path", path, "records",
               static_cast<std::int64_t>(outcome->records), "dispatchesStored",
               static_cast<std::int64_t>(outcome->dispatchesStored), "eventsStored",
               static_cast<std::int64_t>(outcome->eventsStored), "recordedEventsFailed",
               static_cast<std::int64_t>(outcome->fetchFailed), "databaseFailed",
               static_cast<std::int64_t>(outcome->storeFailed - outcome->storeRefused), "refusedRows",
               static_cast<std::int64_t>(outcome->storeRefused), "categoryRequestsFailed",
               static_cast<std::int64_t>(outcome->requestsFailed), "syncRecordStored", !!syncId);
    agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusFail));
    if (!stopped) RetryLater(path);
    return;
  }
  {
    // A complete sync resets the path's backoff.
    std::lock_guard lk(retryMu_);
    retryDelay_.erase(path);
  }
  // A failure here is only logged; the sync still counts as a success.
  if (utils::Error err = dbClient_->FinishSync(*syncId)) log::Error("failed to mark the sync as finished", err);

  log::Info("cad file synced", "path", path, "records", static_cast<std::int64_t>(outcome->records), "noCamera",
            static_cast<std::int64_t>(outcome->noCamera), "eventsStored",
            static_cast<std::int64_t>(outcome->eventsStored), "categoryRequests",
            static_cast<std::int64_t>(outcome->requests));
  agent_->Publish(kSyncTopic, SyncStatus(kSyncStatusSuccess));
}

}  // namespace olvaris::cadsync
