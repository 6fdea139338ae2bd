#pragma once
// The named statements of the CAD database. Every statement is prepared with
// numbered parameters; no caller value ever becomes part of a statement text.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/sqlc/dbtx.h"
#include "internal/sqlc/models.h"
#include "internal/utils/error.h"

namespace olvaris::sqlc {

class Queries {
 public:
  explicit Queries(DBTX& db) : db_(&db) {}

  utils::Error CreateSchema();
  utils::Result<std::int64_t> CreateSync(const Time& fileUpdatedTime);
  // Inserts, or updates the dispatch with the same number, officer and
  // category (category without regard to letter case); gives its id.
  utils::Result<std::int64_t> CreateDispatch(const CreateDispatchParams& p);
  // Inserts, or refreshes the times of a stored event where new ones are
  // given; gives the event id.
  utils::Result<std::int64_t> CreateOrUpdateCadEvent(const CreateOrUpdateCadEventParams& p);
  utils::Error CreateEventDispatch(const CreateEventDispatchParams& p);
  // Inserts, or replaces the stored category text; the stored sync id stays
  // unless there was none.
  utils::Error CreateCategorizedEvent(const CreateCategorizedEventParams& p);
  utils::Error CreateFailedCategorizedEvent(const CreateFailedCategorizedEventParams& p);
  // The same statements for many rows at once (DBTX::RunEach): one result
  // per row, in order, each as the single query gives it.
  std::vector<utils::Result<std::int64_t>> CreateDispatches(const std::vector<CreateDispatchParams>& rows);
  std::vector<utils::Result<std::int64_t>> CreateOrUpdateCadEvents(
      const std::vector<CreateOrUpdateCadEventParams>& rows);
  std::vector<utils::Error> CreateEventDispatches(const std::vector<CreateEventDispatchParams>& rows);
  std::vector<utils::Error> CreateCategorizedEvents(const std::vector<CreateCategorizedEventParams>& rows);
  // One statement for all rows (a column of the rows per array argument),
  // storing what the single statements would store one after the other: a
  // later row with the key of an earlier one updates it as its own
  // statement would. All rows or none: one failing row fails the statement.
  // The dispatch ids come in the rows' order.
  utils::Result<std::vector<std::int64_t>> CreateDispatchBatch(const std::vector<CreateDispatchParams>& rows);
  utils::Error CreateOrUpdateCadEventBatch(const std::vector<CreateOrUpdateCadEventParams>& rows);
  utils::Error CreateEventDispatchBatch(const std::vector<CreateEventDispatchParams>& rows);
  utils::Error CreateCategorizedEventBatch(const std::vector<CreateCategorizedEventParams>& rows);
  utils::Error FinishSync(std::int64_t id);
  utils::Result<SyncResumeState> GetSyncResumeState();
  // The newest sync record; ErrNoRows when there is none.
  utils::Result<CadSync> GetCadSync();
  utils::Result<std::vector<std::string>> GetOfficers();
  utils::Result<std::vector<GetCadRecordingsRow>> GetCadRecordings(const GetCadRecordingsParams& p);
  utils::Result<std::int64_t> GetNumberOfCadRecordings(const GetNumberOfCadRecordingsParams& p);

 private:
  DBTX* db_;
};

inline Queries New(DBTX& db) { return Queries(db); }

// The arguments of the recordings statements, in their parameters' order,
// for callers that run other texts of the same statements.
Args RecordingsArgs(const GetCadRecordingsParams& p);
Args RecordingsCountArgs(const GetNumberOfCadRecordingsParams& p);

}  // namespace olvaris::sqlc
