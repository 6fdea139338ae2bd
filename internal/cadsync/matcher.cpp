#include "internal/cadsync/matcher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "internal/log/log.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::cadsync {

MatchStats& MatchStats::operator+=(const MatchStats& o) {
  records += o.records;
  noCamera += o.noCamera;
  fetchFailed += o.fetchFailed;
  storeFailed += o.storeFailed;
  storeRefused += o.storeRefused;
  dispatchesStored += o.dispatchesStored;
  eventsStored += o.eventsStored;
  requests += o.requests;
  requestsFailed += o.requestsFailed;
  return *this;
}

MatcherImpl::MatcherImpl(dbClient& db, stavelinClient& client, std::size_t batchSize, std::size_t inFlight)
    : dbClient_(db),
      stavelinClient_(client),
      batchSize_(batchSize == 0 ? 1 : batchSize),
      inFlight_(inFlight == 0 ? 1 : inFlight) {}

std::unique_ptr<MatcherImpl> NewMatcher(dbClient& db, stavelinClient& client, std::size_t batchSize,
                                        std::size_t inFlight) {
  return std::make_unique<MatcherImpl>(db, client, batchSize, inFlight);
}

MatchStats MatcherImpl::Match(cad::RawCadEvents records, std::optional<std::int64_t> syncId,
                              const std::vector<stavelin::Camera>& cameras) {
  return Finish(createRequest(records, cameras), syncId);
}

MatchStats MatcherImpl::Finish(MatchRequest req, std::optional<std::int64_t> syncId) {
  MatchStats stats;
  stats.records = req.records;
  stats.noCamera = req.noCamera;
  stats.fetchFailed = req.fetchFailed;
  // Everything is stored before the first category request goes out.
  StoredData stored = StoreMatchedData(req.dispatches);
  stats.storeFailed = stored.failed;
  stats.storeRefused = stored.refused;
  stats.dispatchesStored = stored.dispatches;
  stats.eventsStored = stored.ids.size();
  for (auto& batch : req.batches) {
    // A category assigned for a dispatch or event that was not stored is
    // work whose outcome cannot be stored: it is asked for once its rows are
    // (a failed store fails the sync, which tries again).
    for (auto& entry : batch)
      std::erase_if(entry.CategoriesToAssign, [&](const auto& c) {
        return !stored.assignable.count({entry.EventId, c.first});
      });
    std::erase_if(batch, [](const stavelin::EventCategoryV1& e) { return e.CategoriesToAssign.empty(); });
    auto [sent, failed] = SendRequest(std::move(batch), stored.ids, syncId);
    stats.requests += sent;
    stats.requestsFailed += failed;
  }
  return stats;
}

namespace {

using RecordedReply = utils::Result<stavelin::GetRecordedEventsResponse>;

// The recorded events of every record that has a camera, asked for with at
// most inFlight requests at once; replies[i] belongs to records[i] (none
// without a camera).
std::vector<std::optional<RecordedReply>> FetchRecorded(stavelinClient& client, cad::RawCadEvents records,
                                                        const std::vector<const stavelin::Camera*>& cameraOf,
                                                        std::size_t inFlight) {
  std::vector<std::optional<RecordedReply>> replies(records.size());
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (cameraOf[i] != nullptr) todo.push_back(i);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < todo.size();) {
      const std::size_t i = todo[k];
      const auto& r = records[i];
      replies[i].emplace(client.GetRecordedEvents(cameraOf[i]->CameraID.ID, r.DispatchTime, r.ClearanceTime));
    }
  };
  const std::size_t workers = std::min(inFlight, todo.size());
  if (workers <= 1) {
    work();
    return replies;
  }
  tasks::TaskGroup group;
  for (std::size_t w = 0; w < workers; ++w) group.Go([&](std::stop_token) { work(); });
  group.Wait();
  return replies;
}

}  // namespace

MatchRequest MatcherImpl::createRequest(cad::RawCadEvents records, const std::vector<stavelin::Camera>& cameras) {
  MatchRequest out;
  out.records = records.size();
  // The first camera of the list wins for a name.
  std::unordered_map<std::string_view, const stavelin::Camera*> byName;
  byName.reserve(cameras.size());
  for (const auto& c : cameras) byName.emplace(c.Properties.Name, &c);
  std::vector<const stavelin::Camera*> cameraOf;
  cameraOf.reserve(records.size());
  for (const auto& r : records) {
    auto cam = byName.find(r.Officer);
    cameraOf.push_back(cam == byName.end() ? nullptr : cam->second);
  }
  // The requests run side by side; everything else, the log lines included,
  // follows the records' order as if they had run one after the other.
  auto replies = FetchRecorded(stavelinClient_, records, cameraOf, inFlight_);

  RequestBatch batch;
  std::unordered_map<std::int64_t, std::size_t> entryOf;  // event id -> entry of the current batch
  std::size_t counter = 0;

  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (cameraOf[i] == nullptr) {
      log::Info("no camera found for user " + std::string(r.Officer));
      ++out.noCamera;
      continue;
    }
    const std::string& cameraId = cameraOf[i]->CameraID.ID;
    const RecordedReply& recorded = *replies[i];
    if (!recorded.ok()) {
      log::Error("Failed to get recordings for camera " + cameraId + " in interval " + TimeText(r.DispatchTime) +
                     " to " + TimeText(r.ClearanceTime),
                 recorded.error());
      ++out.fetchFailed;
      continue;
    }

    DispatchEvent de;
    de.dispatch.DispatchNumber = std::string(r.DispatchID);
    de.dispatch.DispatchTime = r.DispatchTime;
    de.dispatch.ClearanceTime = r.ClearanceTime;
    de.dispatch.Officer = std::string(r.Officer);
    if (r.CaseNumber) de.dispatch.CaseNumber = std::string(*r.CaseNumber);
    de.dispatch.Category = std::string(r.Category);
    de.dispatch.MetaData = std::string(r.MetaData);
    const std::string& category = de.dispatch.Category;
    de.events.reserve(recorded->RecordedEvents.size());

    for (const auto& ev : recorded->RecordedEvents) {
      de.events.push_back(createCadEvent(ev));
      auto at = entryOf.find(ev.ID);
      if (at != entryOf.end()) {
        batch[at->second].CategoriesToAssign[category] = "Add";
      } else {
        entryOf.emplace(ev.ID, batch.size());
        stavelin::EventCategoryV1 entry;
        entry.EventId = ev.ID;
        entry.CategoriesToAssign[category] = "Add";
        batch.push_back(std::move(entry));
      }
      // The counter counts recorded events, so a batch never holds more
      // than batchSize entries.
      if (++counter == batchSize_) {
        out.batches.push_back(std::move(batch));
        batch = RequestBatch();
        entryOf.clear();
        counter = 0;
      }
    }
    out.dispatches.push_back(std::move(de));
  }
  if (!batch.empty()) out.batches.push_back(std::move(batch));
  return out;
}

StoredData MatcherImpl::StoreMatchedData(const std::vector<DispatchEvent>& dispatches) {
  // The batch is stored whole (dispatches, the events of the stored ones,
  // the links of the stored events); only rows that fail on their own are
  // left out.
  StoredData out;
  std::vector<db::MatchedDispatch> batch;
  batch.reserve(dispatches.size());
  for (const auto& de : dispatches) batch.push_back({&de.dispatch, &de.events});
  const db::MatchedOutcome stored = dbClient_.StoreMatched(batch);
  for (std::size_t i = 0; i < dispatches.size(); ++i) {
    if (!stored.dispatchIds[i].ok()) {
      // Its events are skipped: not stored, not linked, not categorised.
      out.failed += 1 + dispatches[i].events.size();
      continue;
    }
    ++out.dispatches;
    for (const auto& e : stored.events[i]) {
      if (!e.stored) {
        ++out.failed;
        continue;
      }
      out.ids.push_back(e.eventId);
      out.assignable.emplace(e.eventId, dispatches[i].dispatch.Category);
      // A missing link keeps the dispatch out of the recordings view: the
      // event stays listed for its category, but the store counts as failed.
      if (!e.linked) ++out.failed;
    }
  }
  if (stored.rowFaultsOnly) out.refused = out.failed;
  return out;
}

std::pair<std::size_t, std::size_t> MatcherImpl::SendRequest(RequestBatch batch,
                                                             const std::vector<std::int64_t>& stored,
                                                             std::optional<std::int64_t> syncId) {
  const std::unordered_set<std::int64_t> isStored(stored.begin(), stored.end());
  std::size_t sent = 0, failed = 0;
  bool rowMissing = false;  // a categorised or failed row of this batch was not stored
  const auto done = [&] { return std::pair{sent, failed + (rowMissing ? 1 : 0)}; };
  const auto firstEntry = [&batch](std::int64_t id) -> stavelin::EventCategoryV1* {
    for (auto& e : batch)
      if (e.EventId == id) return &e;
    return nullptr;
  };

  for (;;) {
    if (batch.empty()) return done();
    ++sent;
    auto reply = stavelinClient_.AssignEventCategory(batch);
    if (!reply.ok()) {
      // Logged by the client; nothing is stored for this batch.
      ++failed;
      return done();
    }
    const std::int64_t code = reply->ReplyStatus.StatusCode;
    if (code == 0 || code == 2) {
      // Entries by event id once, for the error records.
      std::unordered_map<std::int64_t, std::size_t> entryOf;
      for (std::size_t i = 0; i < batch.size(); ++i) entryOf.emplace(batch[i].EventId, i);
      for (const auto& rec : reply->AssignEventCategoriesErrors) {
        for (const auto& ae : rec.assignErrors) {
          if (isStored.count(rec.EventId)) {
            log::Info("failed to categorize eventId " + std::to_string(rec.EventId) + ", " + MapText(ae.Input) +
                      ", errorCode " + std::to_string(ae.ErrorCode));
            if (dbClient_.StoreFailedCategorizedEvent(rec.EventId, syncId, db::AssignError{ae.Input, ae.ErrorCode}))
              rowMissing = true;
          }
          if (ae.Input.empty()) continue;  // names no category: removes nothing
          auto at = entryOf.find(rec.EventId);
          if (at != entryOf.end()) batch[at->second].CategoriesToAssign.erase(getKey(ae.Input));
        }
      }
      std::vector<sqlc::CreateCategorizedEventParams> categorized;
      for (const auto& entry : batch) {
        if (!isStored.count(entry.EventId)) continue;
        for (const auto& [category, action] : entry.CategoriesToAssign)
          categorized.push_back({entry.EventId, category, syncId});
      }
      for (const auto& err : dbClient_.StoreCategorizedEvents(categorized))
        if (err) rowMissing = true;
      return done();
    }
    if (code != 3) {
      log::Error("category request refused with status " + std::to_string(code) + "; nothing is stored for its " +
                     std::to_string(batch.size()) + " entries",
                 utils::Error(reply->ReplyStatus.StatusMessage));
      ++failed;
      return done();
    }

    // Status 3: the events named in the message were refused as a whole;
    // the rest is sent again.
    auto ids = extractEventIDs(reply->ReplyStatus.StatusMessage);
    std::size_t removed = 0;
    if (ids.ok()) {
      for (std::int64_t id : *ids) {
        stavelin::EventCategoryV1* entry = firstEntry(id);
        if (entry == nullptr) continue;
        if (isStored.count(id) && dbClient_.StoreFailedCategorizedEvent(
                                      id, syncId, db::AssignError{entry->CategoriesToAssign, kLockedEventFailureCode}))
          rowMissing = true;
        batch.erase(batch.begin() + (entry - batch.data()));
        ++removed;
      }
    }
    if (removed == 0) {
      // Sending the same entries again would get the same answer for ever.
      log::Error("category request refused with status 3 without naming an event of the request; " +
                     std::to_string(batch.size()) + " entries are not sent again",
                 utils::Error(reply->ReplyStatus.StatusMessage));
      ++failed;
      return done();
    }
  }
}

sqlc::CadEvent createCadEvent(const stavelin::RecordedEvent& e) {
  sqlc::CadEvent out;
  out.EventID = e.ID;
  if (e.StartTime) out.StartTime = createTime(*e.StartTime);
  if (e.EndTime) out.EndTime = createTime(*e.EndTime);
  out.CameraID = e.CameraID.ID;
  return out;
}

std::optional<utils::Time> createTime(const std::string& text) {
  auto t = utils::ParseRfc3339(text);
  if (!t.ok()) {
    log::Error("Failed to parse time string " + text, t.error());
    return std::nullopt;
  }
  return *t;
}

utils::Result<std::vector<std::int64_t>> extractEventIDs(const std::string& text) {
  static constexpr std::string_view kTag = "event ID: ";
  std::vector<std::int64_t> out;
  std::size_t pos = 0;
  while ((pos = text.find(kTag, pos)) != std::string::npos) {
    std::size_t i = pos + kTag.size();
    const std::size_t numStart = i;
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) {
      ++pos;
      continue;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data() + numStart, text.data() + i, v);
    if (ec != std::errc() || end != text.data() + i)
      return utils::Error("strconv.ParseInt: parsing \"" + text.substr(numStart, i - numStart) +
                          "\": value out of range");
    out.push_back(v);
    pos = i;
  }
  return out;
}

std::string getKey(const std::map<std::string, std::string>& m) { return m.empty() ? std::string() : m.begin()->first; }

std::string TimeText(const utils::Time& t) {
  const auto f = t.Local();
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                        f.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (f.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(f.nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const int off = t.offsetSeconds;
  const int a = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, " %c%02d%02d", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  out += buf;
  if (off == 0) {
    out += " UTC";
  } else {
    out += buf;  // a fixed zone is named by its offset
  }
  return out;
}

}  // namespace olvaris::cadsync
