#pragma once
// Row and parameter records of the CAD tables. Integers are 64-bit here
// although the columns are 32-bit; a value that does not fit fails its
// statement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/timefmt.h"

namespace olvaris::sqlc {

using utils::Time;

// A row of cad.dispatches.
struct CadDispatch {
  std::int64_t ID = 0;
  std::string DispatchNumber;
  Time DispatchTime;
  Time ClearanceTime;
  std::string Officer;
  std::optional<std::string> CaseNumber;
  std::string Category;
  std::string MetaData;
};

// A row of cad.events.
struct CadEvent {
  std::int64_t EventID = 0;
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  std::string CameraID;
};

// A row of cad.sync.
struct CadSync {
  std::int64_t ID = 0;
  Time FileUpdatedTime;
};

// The sync records as a start sees them.
struct SyncResumeState {
  bool any = false;                      // a sync record exists
  bool lastFinished = false;             // the newest one finished
  std::optional<Time> lastFinishedTime;  // file_updated_time of the newest finished one
};

struct CreateDispatchParams {
  std::string DispatchNumber;
  Time DispatchTime;
  Time ClearanceTime;
  std::string Officer;
  std::optional<std::string> CaseNumber;
  std::string Category;
  std::string MetaData;
};

struct CreateOrUpdateCadEventParams {
  std::int64_t EventID = 0;
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  std::string CameraID;
};

struct CreateEventDispatchParams {
  std::int64_t DispatchID = 0;
  std::int64_t EventID = 0;
};

struct CreateCategorizedEventParams {
  std::int64_t EventID = 0;
  std::string Category;
  std::optional<std::int64_t> SyncID;
};

struct CreateFailedCategorizedEventParams {
  std::int64_t EventID = 0;
  std::string CategoryAction;
  std::int64_t FailureCode = 0;
  std::optional<std::int64_t> SyncID;
};

// The recordings view. OrderBy is one of "officer", "dispatchId",
// "caseNumber", "category", "eventStartTime", "eventEndTime",
// "dispatchTime", "clearanceTime"; SortDirection "ascending" or
// "descending" (exact). Either absent: newest dispatch first. An absent
// Officer list shows nothing, an empty one every officer.
struct GetCadRecordingsParams {
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
  std::optional<std::string> OrderBy;
  std::optional<std::string> SortDirection;
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  std::optional<std::vector<std::string>> Officer;
  std::optional<std::string> SearchQuery;
};

struct GetNumberOfCadRecordingsParams {
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  std::optional<std::vector<std::string>> Officer;
  std::optional<std::string> SearchQuery;
};

// One recordings row: dispatch, link, event, categorisation, sync record.
struct GetCadRecordingsRow {
  std::int64_t ID = 0;
  std::string DispatchNumber;
  Time DispatchTime;
  Time ClearanceTime;
  std::string Officer;
  std::optional<std::string> CaseNumber;
  std::string Category;
  std::string MetaData;
  std::int64_t ID_2 = 0;
  std::int64_t DispatchID = 0;
  std::int64_t EventID = 0;
  std::int64_t EventID_2 = 0;
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  std::string CameraID;
  std::int64_t EventID_3 = 0;
  std::string Category_2;
  std::optional<std::int64_t> SyncID;
  std::int64_t ID_3 = 0;
  Time FileUpdatedTime;
};

// The field values in order, "{v1 v2 ...}", for log lines; absent values
// print as <nil>.
std::string ToText(const CadDispatch& v);
std::string ToText(const CadEvent& v);
std::string ToText(const CreateOrUpdateCadEventParams& v);
std::string ToText(const CreateCategorizedEventParams& v);
std::string ToText(const CreateFailedCategorizedEventParams& v);

}  // namespace olvaris::sqlc
