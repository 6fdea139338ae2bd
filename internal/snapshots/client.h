#pragma once
// The few operations of the video management client that the export needs.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/timefmt.h"

namespace olvaris::snapshots {

// One body-worn bookmark.
struct Event {
  utils::Time StartTime;  // with the offset the server reported
  std::string CameraID;
  std::string UserName;
};

struct RecordingSnapshotRequest {
  std::string CameraID;
  utils::Time Time;  // the moment to take the snapshot from
};

struct RecordingSnapshot {
  std::string CameraID;
  utils::Time Time;       // the server's snapshot time (UTC)
  std::string ImageData;  // JPEG bytes, standard base64
};

class stavelinClient {
 public:
  virtual ~stavelinClient() = default;
  virtual utils::Result<std::vector<Event>> GetEvents(const std::string& sessionID, std::int64_t timeoutInMs) = 0;
  virtual utils::Result<std::string> GetEventsSession(const std::vector<std::string>& eventTypes) = 0;
  virtual utils::Result<std::vector<RecordingSnapshot>> GetRecordingSnapshots(
      const std::vector<RecordingSnapshotRequest>& requests) = 0;
};

}  // namespace olvaris::snapshots
