#pragma once
// The matcher: links each parsed dispatch to the recorded events of the
// officer's camera in the dispatch window, stores both and their links, and
// asks the Stavelin server to assign the dispatch's category to the events,
// keeping per event and category whether that worked.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/cad/raw_event.h"
#include "internal/cadsync/stavelin_client.h"
#include "internal/sqlc/models.h"
#include "internal/utils/error.h"
#include "internal/utils/strings.h"

namespace olvaris::cadsync {

// Recorded events per category-assignment request.
inline constexpr std::size_t kMatcherBatchSize = 1000;
// Recorded-events requests of one batch in flight at once. Each waits for
// the server's answer; the HTTPS client keeps a pooled connection per
// request in flight, so a few dozen at once keep a slow server busy without
// opening many connections.
inline constexpr std::size_t kRecordedEventsInFlight = 16;
// The failure code stored for an event the server reported as refused with
// status 3.
inline constexpr std::int64_t kLockedEventFailureCode = 3000;

struct DispatchEvent {
  sqlc::CadDispatch dispatch;          // ID left 0
  std::vector<sqlc::CadEvent> events;  // in the server's order, maybe none
};

using RequestBatch = std::vector<stavelin::EventCategoryV1>;

// What createRequest made of a list of records.
struct MatchRequest {
  std::size_t records = 0;  // records it was made of
  std::vector<RequestBatch> batches;
  std::vector<DispatchEvent> dispatches;
  std::size_t noCamera = 0;     // records whose officer has no camera
  std::size_t fetchFailed = 0;  // records whose recorded events could not be fetched
};

// What StoreMatchedData stored: the event ids in storing order (repeated
// when stored for several dispatches), and how many stores failed.
struct StoredData {
  std::vector<std::int64_t> ids;
  // Each stored event with the category of a stored dispatch it belongs
  // to: what a category request may ask for.
  std::set<std::pair<std::int64_t, std::string>> assignable;
  std::size_t dispatches = 0;  // dispatches stored
  std::size_t failed = 0;      // dispatches, events or links not stored
  // Of `failed`: rows the database refused for their own values, which
  // storing them again would not change.
  std::size_t refused = 0;
};

// Counters of one or more Match calls.
struct MatchStats {
  std::size_t records = 0;
  std::size_t noCamera = 0;
  std::size_t fetchFailed = 0;
  std::size_t storeFailed = 0;   // dispatches, events or links not stored
  std::size_t storeRefused = 0;  // of storeFailed: refused for their own values
  std::size_t dispatchesStored = 0;
  std::size_t eventsStored = 0;
  std::size_t requests = 0;  // category requests sent (resends included)
  // Requests whose outcome did not end stored: no usable answer, a refusal,
  // or a categorised or failed row that could not be stored.
  std::size_t requestsFailed = 0;

  // Every dispatch that found a camera was stored with its events and links,
  // and every category request ended with its rows stored.
  bool AllStored() const { return fetchFailed == 0 && storeFailed == 0 && requestsFailed == 0; }
  // Rows failed for reasons outside the file (the Stavelin server, the
  // database, the broker): another pass may store them.
  bool OutsideFailures() const { return fetchFailed > 0 || storeFailed > storeRefused || requestsFailed > 0; }
  MatchStats& operator+=(const MatchStats& o);
};

class matcher {
 public:
  virtual ~matcher() = default;
  // One batch of parsed records (a part of a RawCadBatch); every failure is logged.
  virtual MatchStats Match(cad::RawCadEvents records, std::optional<std::int64_t> syncId,
                           const std::vector<stavelin::Camera>& cameras) = 0;
  // Match in two steps, so that the next part's recorded events can be
  // fetched (createRequest) while this part is stored and categorised.
  virtual MatchStats Finish(MatchRequest req, std::optional<std::int64_t> syncId) = 0;
  // Sends one request batch and stores its outcome for the stored events.
  // Gives the number of requests sent and of those whose outcome did not
  // end stored (see MatchStats::requestsFailed).
  virtual std::pair<std::size_t, std::size_t> SendRequest(RequestBatch batch, const std::vector<std::int64_t>& stored,
                                                          std::optional<std::int64_t> syncId) = 0;
  virtual StoredData StoreMatchedData(const std::vector<DispatchEvent>& dispatches) = 0;
  virtual MatchRequest createRequest(cad::RawCadEvents records, const std::vector<stavelin::Camera>& cameras) = 0;
};

class MatcherImpl : public matcher {
 public:
  // Both clients outlive the matcher.
  MatcherImpl(dbClient& db, stavelinClient& client, std::size_t batchSize,
              std::size_t inFlight = kRecordedEventsInFlight);

  MatchStats Match(cad::RawCadEvents records, std::optional<std::int64_t> syncId,
                   const std::vector<stavelin::Camera>& cameras) override;
  MatchStats Finish(MatchRequest req, std::optional<std::int64_t> syncId) override;
  std::pair<std::size_t, std::size_t> SendRequest(RequestBatch batch, const std::vector<std::int64_t>& stored,
                                                  std::optional<std::int64_t> syncId) override;
  StoredData StoreMatchedData(const std::vector<DispatchEvent>& dispatches) override;
  MatchRequest createRequest(cad::RawCadEvents records, const std::vector<stavelin::Camera>& cameras) override;

  std::size_t batchSize() const { return batchSize_; }

 private:
  dbClient& dbClient_;
  stavelinClient& stavelinClient_;
  std::size_t batchSize_;
  std::size_t inFlight_;
};

std::unique_ptr<MatcherImpl> NewMatcher(dbClient& db, stavelinClient& client, std::size_t batchSize = kMatcherBatchSize,
                                        std::size_t inFlight = kRecordedEventsInFlight);

// One recorded event as a row of the events table.
sqlc::CadEvent createCadEvent(const stavelin::RecordedEvent& e);
// RFC 3339 with offset (fraction allowed); logs and gives nothing otherwise.
std::optional<utils::Time> createTime(const std::string& text);
// Every "event ID: <n>" in the text, in order; an error when one is out of range.
utils::Result<std::vector<std::int64_t>> extractEventIDs(const std::string& text);
// The smallest key of the map (the empty text for an empty map).
std::string getKey(const std::map<std::string, std::string>& m);

// The way log lines print a time: "2026-01-10 08:00:00.5 +0200 +0200",
// "2026-01-10 08:00:00 +0000 UTC".
std::string TimeText(const utils::Time& t);
using utils::MapText;

}  // namespace olvaris::cadsync
