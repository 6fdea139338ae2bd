#pragma once
// The snapshot export: one polling task that turns new body-worn bookmarks
// into JPEG files in the export folder.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/snapshots/client.h"
#include "internal/utils/clock.h"
#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"
#include "internal/utils/timefmt.h"

namespace olvaris::snapshots {

inline constexpr std::chrono::seconds kPollInterval{30};
inline constexpr const char* kBookmarkEventType = "OlvarisBookmarkEvent";
inline constexpr std::int64_t kEventsTimeoutMs = 1000;

class Manager {
 public:
  // A stopped manager with no session. `stavelin` must not be null; it and
  // `clock`, which times the runs, outlive the manager. The interval must be
  // positive.
  Manager(stavelinClient* stavelin, std::chrono::nanoseconds pollInterval, utils::Clock& clock = utils::SteadyClock());
  ~Manager();  // stops the task, so tests can drop a manager safely
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the polling task unless it runs already, the export is disabled
  // or no folder is set.
  void Start();
  // Signals the task and waits until it has ended (a running export is
  // finished first). Nothing when stopped.
  void Stop();
  // Start when the settings say enabled, else Stop.
  void Toggle();

  bool Running() const { return running_.load(); }

 private:
  // A failed run; fromStavelin marks failures of the video management calls,
  // after which the next run opens a new session.
  struct RunError {
    utils::Error error;
    bool fromStavelin = false;
  };

  void StartLocked();
  void StopLocked();
  void Poll(std::stop_token stop);
  void save();
  RunError SaveSnapshot();

  stavelinClient* const stavelin_;
  std::chrono::nanoseconds pollInterval_;
  utils::Clock& clock_;

  std::mutex mu_;  // serialises Start, Stop and Toggle
  std::atomic<bool> running_{false};

  std::string sessionID_;  // belongs to the polling task alone

  tasks::TaskGroup tasks_;  // last: ends the polling task before the rest goes
};

std::unique_ptr<Manager> NewManager(stavelinClient* stavelin, std::chrono::nanoseconds pollInterval = kPollInterval,
                                    utils::Clock& clock = utils::SteadyClock());

}  // namespace olvaris::snapshots
