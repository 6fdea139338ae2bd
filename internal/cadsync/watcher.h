#pragma once
// The folder watcher and the sync run: file events of the CAD folder are
// debounced per file, the quiet file's path is queued, and one sync-loop
// task syncs the queued files one at a time (camera list, sync record,
// parse, match, status publications).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cad/config.h"
#include "internal/cadsync/debouncer.h"
#include "internal/cadsync/matcher.h"
#include "internal/cad/parser.h"
#include "internal/cadsync/stavelin_client.h"
#include "internal/platform/notify/notify.h"
#include "internal/pubsub/pubsub.h"
#include "internal/utils/channel.h"
#include "internal/utils/clock.h"
#include "internal/tasks/taskgroup.h"
#include "internal/tasks/waitgroup.h"

namespace olvaris::cadsync {

// The sync statuses, published on the topic "sync".
using SyncStatus = std::string;
inline constexpr std::string_view kSyncStatusProcessing = "PROCESSING";
inline constexpr std::string_view kSyncStatusSuccess = "SUCCESS";
inline constexpr std::string_view kSyncStatusFail = "FAIL";
inline constexpr const char* kSyncTopic = "sync";

using PubSubAgent = pubsub::PubSubAgent<SyncStatus>;

// Paths waiting for a sync.
inline constexpr std::size_t kSyncQueueCapacity = 1000;
// How long a file must be quiet before it is synced.
inline constexpr std::chrono::milliseconds kDebounceDelay{3000};

// The pause before a sync that failed for outside reasons runs again: the
// first, doubling up to the last.
inline constexpr std::chrono::milliseconds kFirstRetryDelay{10'000};
inline constexpr std::chrono::milliseconds kLastRetryDelay{600'000};

struct WatcherOptions {
  std::chrono::milliseconds debounceDelay = kDebounceDelay;
  std::chrono::milliseconds firstRetryDelay = kFirstRetryDelay;
  std::chrono::milliseconds lastRetryDelay = kLastRetryDelay;
  // Times the syncs, and the debouncer the manager makes for the watcher.
  utils::Clock* clock = &utils::SteadyClock();
  platform::notify::Options notify;
};

// Shared: the run's tasks keep the watcher, and what it owns, alive after
// its run was stopped or replaced.
class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  // `config.CADPath` is the local folder to watch (a connected share's
  // folder already resolved to its mount). `client` outlives the tasks.
  Watcher(cad::ConfigCad config, std::unique_ptr<cad::parser> parser, std::unique_ptr<matcher> matcher,
          std::shared_ptr<dbClient> db, stavelinClient& client, std::unique_ptr<Debouncer> debouncer,
          std::shared_ptr<PubSubAgent> agent, tasks::TaskGroup& tasks, std::stop_token ctx,
          WatcherOptions options = {});

  // Starts the watcher task (which starts the sync-loop task) and returns
  // once the folder is watched (or watching it failed), so that a file
  // written right after the start is seen. Waits at most `readyWait`.
  void Start(std::chrono::milliseconds readyWait = std::chrono::seconds(10));
  bool IsProcessing() const { return processing_.load(); }

  // Queues a path for a sync, waiting while the queue is full. False once
  // the watcher task has ended and closed the queue.
  bool QueueSync(const std::string& path);
  // Counts the running watcher task.
  tasks::WaitGroup& WatcherWaitGroup() { return watcherWg_; }
  const cad::ConfigCad& config() const { return config_; }

  // The folder's files this watcher syncs (the CSV file, or every XML
  // file), oldest modification first.
  std::vector<std::string> FilesInFolder() const;

  // Internal steps, reachable for tests.
  bool ShouldProcessFile(const std::string& path) const;
  void HandleFileEvent(const platform::notify::Event& event);
  void Sync(const std::string& path);

 private:
  void RunWatcher();
  void FsEventLoop(platform::notify::Notifier& notifier);
  void CloseWatcher(platform::notify::Notifier& notifier);
  void SyncLoop();
  void EndWatcher();
  // Queues the path again after its next pause; a change of the file
  // replaces that by a sync of its own.
  void RetryLater(const std::string& path);
  void Queue(const std::string& path, std::chrono::milliseconds delay);

  const cad::ConfigCad config_;
  std::shared_ptr<dbClient> dbClient_;  // with the manager's snapshots of the run; before the matcher using it
  std::unique_ptr<cad::parser> parser_;
  std::unique_ptr<matcher> matcher_;
  stavelinClient& stavelinClient_;
  std::unique_ptr<Debouncer> debouncer_;
  std::shared_ptr<utils::Channel<std::string>> syncCh_;  // with the debouncer's timer actions
  std::atomic<bool> processing_{false};
  tasks::WaitGroup jobsWg_;
  tasks::WaitGroup watcherWg_;
  std::shared_ptr<PubSubAgent> agent_;  // with the status subscribers
  tasks::TaskGroup& tasks_;             // the owner's; runs the watcher, sync-loop and matcher tasks
  std::stop_token ctx_;
  const WatcherOptions options_;
  std::shared_ptr<utils::Channel<bool>> ready_;  // one value once set up (true: watching)
  std::mutex retryMu_;
  std::map<std::string, std::chrono::milliseconds> retryDelay_;  // the next pause per path, under retryMu_
};

std::shared_ptr<Watcher> NewWatcher(cad::ConfigCad config, std::unique_ptr<cad::parser> parser,
                                    std::unique_ptr<matcher> matcher, std::shared_ptr<dbClient> db,
                                    stavelinClient& client, std::unique_ptr<Debouncer> debouncer,
                                    std::shared_ptr<PubSubAgent> agent, tasks::TaskGroup& tasks, std::stop_token ctx,
                                    WatcherOptions options = {});

// Path helpers with the rules of the folder settings: Clean drops repeated
// separators and "." elements and resolves ".." lexically; Join cleans the
// joined path; Ext is the part from the last "." of the last element.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view folder, std::string_view name);
std::string PathExt(std::string_view path);

}  // namespace olvaris::cadsync
