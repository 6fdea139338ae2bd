#pragma once
// The simulated server's data, read from a JSON scenario file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace stavelinsim {

using Json = olvaris::utils::json::Json;

struct RecordedEvent {
  std::int64_t id = 0;
  std::optional<std::string> start;  // sent as given, may be any text
  std::optional<std::string> end;
};

struct Camera {
  std::string id;
  std::string name;
  std::vector<RecordedEvent> recordedEvents;
};

struct Bookmark {
  std::string eventName = "OlvarisBookmarkEvent";
  std::string eventId;
  std::string creationTime;
  std::string startTime;  // sent as given
  std::string cameraId;
  std::string userName;
  std::int64_t availableAfterMs = 0;   // since the simulator started
  std::int64_t availableFromPoll = 0;  // held back from GetEvents calls before this one (1-based)
};

struct Snapshot {
  std::string cameraId;
  std::string time;       // request time text it answers ("2026-01-27 09:15:30")
  std::string replyTime;  // "Time" of the answer; empty: the request's text
  std::string imageData;  // base64
};

struct User {
  std::string token;
  bool canManageSystem = false;
};

struct Telemetry {
  bool mayShareAnonymousData = false;
  std::string sessionId;
  std::string userId;
  std::string deploymentEnvironment;
};

// A refused or delayed answer for one API method ("Facade/Method", or
// "track" for the telemetry ingestion endpoint).
struct Fault {
  int status = 0;    // 0: answer normally (after the delay)
  std::string body;  // reply body as given
  std::int64_t delayMs = 0;
  std::int64_t skip = 0;        // calls answered normally before the fault applies
  std::int64_t times = -1;      // how many calls it applies to; -1: all
  bool dropConnection = false;  // close the connection without an answer
  bool hold = false;            // answer only once a reload takes the hold away
};

struct Scenario {
  std::string apiKey;
  std::string systemName = "Stavelin";
  Telemetry telemetry;
  std::vector<Camera> cameras;
  std::vector<Bookmark> bookmarks;
  std::vector<Snapshot> snapshots;
  std::string defaultSnapshotImage;
  std::vector<User> users;
  std::vector<Json> webPages;  // pre-listed pages, as the list answer carries them
  bool webPageListNeverLast = false;
  std::map<std::string, Fault> faults;
  std::int64_t idleTimeoutMs = 120000;  // keep-alive connections closed after this
  std::int64_t maxLongPollMs = 1000;    // cap of a GetEvents wait
  Json extra;                           // the whole document, for peers that read their own sections
};

olvaris::utils::Result<Scenario> LoadScenario(const std::string& path);
olvaris::utils::Result<Scenario> ParseScenario(const Json& doc);

}  // namespace stavelinsim
