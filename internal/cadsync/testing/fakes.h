/*
 * Builds test inputs for the CAD sync code: times, cameras, recorded events, raw CAD batches and
 * category-assignment replies. FakeStavelin and FakeDb answer from public fields that a test sets
 * before use, and record each call in private vectors guarded by a mutex. Their accessors return
 * copies taken under that lock, so a test can inspect them while sync tasks still run.
 * FlushDebouncer and Gate let a test wait for timers and hold one task until another releases it.
 */
#pragma once
// Stand-ins for the Stavelin server and the database in the tests of the
// sync road: they answer as told and remember every call.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/cad/raw_event.h"
#include "internal/cadsync/debouncer.h"
#include "internal/cadsync/stavelin_client.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/timefmt.h"

namespace olvaris::cadsync::testing {

// Throws instead of returning a default time, so a mistyped time fails the test at once rather
// than matching nothing.
inline utils::Time T(const std::string& s) {
  auto t = utils::ParseRfc3339(s);
  if (!t.ok()) throw std::runtime_error("bad time " + s);
  return *t;
}

inline stavelin::Camera Cam(std::string id, std::string name) {
  stavelin::Camera c;
  c.CameraID.ID = std::move(id);
  c.Properties.Name = std::move(name);
  return c;
}

// The default window, 08:10 to 08:20, falls inside RawSpec's default dispatch window of 08:00 to
// 09:00. Passing std::nullopt gives an event with no start or end time.
inline stavelin::RecordedEvent Rec(std::int64_t id, std::string camera,
                                   std::optional<std::string> start = "2026-01-10T08:10:00Z",
                                   std::optional<std::string> end = "2026-01-10T08:20:00Z") {
  stavelin::RecordedEvent e;
  e.ID = id;
  e.CameraID.ID = std::move(camera);
  e.StartTime = std::move(start);
  e.EndTime = std::move(end);
  return e;
}

struct RawSpec {
  std::string officer, dispatchId, category;
  std::optional<std::string> caseNumber = "C-1";
  std::string dispatchTime = "2026-01-10T08:00:00Z";
  std::string clearanceTime = "2026-01-10T09:00:00Z";
};

// Each spec becomes one record whose raw text is a small JSON object with the officer's name. A
// spec whose caseNumber is std::nullopt passes no case number.
inline cad::RawCadBatch Batch(const std::vector<RawSpec>& specs) {
  cad::RawCadBatch b;
  for (const auto& s : specs) {
    std::optional<std::string_view> cn;
    if (s.caseNumber) cn = *s.caseNumber;
    b.Add(s.officer, s.dispatchId, T(s.dispatchTime), T(s.clearanceTime), s.category,
          "{\"officer\":\"" + s.officer + "\"}", cn);
  }
  return b;
}

// The Stavelin server as the CAD integration sees it.
class FakeStavelin : public stavelinClient {
 public:
  using AssignFn = std::function<utils::Result<stavelin::AssignEventCategoryReplyV1>(
      const std::vector<stavelin::EventCategoryV1>&, int call)>;

  // --- behaviour (set before use) ---
  std::vector<stavelin::Camera> cameras;
  // Any set error makes GetCameras return it instead of the camera list.
  utils::Error camerasError;
  std::map<std::string, std::vector<stavelin::RecordedEvent>> recorded;  // by camera id
  std::set<std::string> recordedFails;                                   // camera ids whose request fails
  AssignFn assign;                                                       // default: status 0, no errors
  stavelin::GetUserDataReplyV1 userData;
  utils::Error userDataError;
  utils::Error createDatabaseError;
  utils::Error registerError;
  std::vector<stavelin::GetWebPage> pages;
  utils::Error pagesError;
  std::function<void()> onUserData;  // runs inside GetDatabaseUserData (to hold a start)
  std::function<void()> onCameras;   // runs inside GetCameras (to hold a sync)
  // Runs at the start of GetRecordedEvents, outside the fake's lock (to hold
  // requests that run side by side).
  std::function<void(const std::string& camera)> onRecorded;

  // --- what happened ---
  struct RecordedCall {
    std::string camera;
    utils::Time start, stop;
  };
  // Returns a copy, so the caller can read it while other tasks keep appending.
  std::vector<RecordedCall> RecordedCalls() {
    std::lock_guard lk(mu_);
    return recordedCalls_;
  }
  std::vector<std::vector<stavelin::EventCategoryV1>> AssignCalls() {
    std::lock_guard lk(mu_);
    return assignCalls_;
  }
  std::vector<bool> Registrations() {  // enabled flag of each registration of the CAD page
    std::lock_guard lk(mu_);
    return registrations_;
  }
  std::vector<std::string> CreatedDatabases() {
    std::lock_guard lk(mu_);
    return created_;
  }

  utils::Result<stavelin::AssignEventCategoryReplyV1> AssignEventCategory(
      const std::vector<stavelin::EventCategoryV1>& categories) override {
    // The call number is 1-based and taken under the lock, so concurrent calls get distinct
    // numbers; the third call gets 3.
    int call;
    {
      std::lock_guard lk(mu_);
      assignCalls_.push_back(categories);
      call = static_cast<int>(assignCalls_.size());
    }
    // The callback runs outside the lock, so it may block or call back into the fake without
    // deadlocking.
    if (assign) return assign(categories, call);
    return stavelin::AssignEventCategoryReplyV1{};
  }
  utils::Error CreateDatabase(const std::string& name) override {
    std::lock_guard lk(mu_);
    created_.push_back(name);
    return createDatabaseError;
  }
  utils::Result<std::vector<stavelin::Camera>> GetCameras() override {
    // The hook runs before the lock is taken, so a hook that blocks does not stall the fake's
    // other methods.
    if (onCameras) onCameras();
    std::lock_guard lk(mu_);
    if (camerasError) return camerasError;
    return cameras;
  }
  utils::Result<stavelin::GetUserDataReplyV1> GetDatabaseUserData() override {
    if (onUserData) onUserData();
    if (userDataError) return userDataError;
    return userData;
  }
  utils::Result<stavelin::GetRecordedEventsResponse> GetRecordedEvents(const std::string& cameraId,
                                                                       const utils::Time& start,
                                                                       const utils::Time& stop) override {
    if (onRecorded) onRecorded(cameraId);
    std::lock_guard lk(mu_);
    // Calls are recorded even when the request then fails.
    recordedCalls_.push_back({cameraId, start, stop});
    if (recordedFails.count(cameraId)) return utils::Error("{HttpErrorCode:500 Message:boom}");
    stavelin::GetRecordedEventsResponse r;
    // A camera with no entry gets an empty event list, not an error.
    if (auto it = recorded.find(cameraId); it != recorded.end()) r.RecordedEvents = it->second;
    return r;
  }
  utils::Result<std::vector<stavelin::GetWebPage>> GetWebPageList() override {
    if (pagesError) return pagesError;
    return pages;
  }
  utils::Error RegisterWebPages(const std::vector<stavelin::WebPage>& list) override {
    std::lock_guard lk(mu_);
    // Records one flag per page in the list, in list order.
    for (const auto& p : list) registrations_.push_back(p.IsEnabled());
    return registerError;
  }

 private:
  std::mutex mu_;
  std::vector<RecordedCall> recordedCalls_;
  std::vector<std::vector<stavelin::EventCategoryV1>> assignCalls_;
  std::vector<bool> registrations_;
  std::vector<std::string> created_;
};

// The database in memory.
class FakeDb : public dbClient {
 public:
  // Defaulted equality lets tests compare whole vectors of stored rows.
  struct Categorized {
    std::int64_t eventId;
    std::optional<std::int64_t> syncId;
    std::string category;
    bool operator==(const Categorized&) const = default;
  };
  struct Failed {
    std::int64_t eventId;
    std::optional<std::int64_t> syncId;
    // Copied from the AssignError's Input, a map from category to action.
    std::map<std::string, std::string> input;
    std::int64_t code;
    bool operator==(const Failed&) const = default;
  };

  // --- behaviour ---
  std::set<std::string> failDispatches;  // by dispatch number
  std::set<std::int64_t> failEvents;
  // All three sets are keyed by event id; failLinks fails the link rather than the dispatch.
  std::set<std::int64_t> failLinks, failCategorized, failFailedRows;  // by event id
  utils::Error schemaError, migrateError, syncError;
  // A default list with one officer, returned as-is by GetOfficers.
  std::vector<std::string> officers{"Ann"};

  // --- state ---
  std::vector<sqlc::CadDispatch> dispatches() {
    std::lock_guard lk(mu_);
    return dispatches_;
  }
  std::vector<sqlc::CadEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> Links() {
    std::lock_guard lk(mu_);
    return links_;
  }
  std::vector<Categorized> CategorizedEvents() {
    std::lock_guard lk(mu_);
    return categorized_;
  }
  std::vector<Failed> FailedEvents() {
    std::lock_guard lk(mu_);
    return failed_;
  }
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // Sync ids start at 1 and grow only on a successful StoreSync, so this is the number of syncs
  // stored: after ids 1 and 2 it is 2.
  int Syncs() {
    std::lock_guard lk(mu_);
    return nextSync_ - 1;
  }

  // After Close every store fails and every read returns ClosedPool, imitating a closed connection
  // pool.
  void Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  utils::Error CreateSchema() override { return schemaError; }
  utils::Error Migrate() override { return migrateError; }
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(const sqlc::GetCadRecordingsParams&) override {
    if (closed()) return utils::Error(db::Errc::ClosedPool);
    return std::vector<sqlc::GetCadRecordingsRow>{};
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams&) override {
    if (closed()) return utils::Error(db::Errc::ClosedPool);
    // Ignores the query parameters and counts every dispatch stored so far.
    return static_cast<std::int64_t>(dispatches().size());
  }
  utils::Result<sqlc::CadSync> GetCadSync() override {
    if (closed()) return utils::Error(db::Errc::ClosedPool);
    return sqlc::CadSync{Syncs(), utils::Time::Now()};
  }
  utils::Result<std::vector<std::string>> GetOfficers() override {
    if (closed()) return utils::Error(db::Errc::ClosedPool);
    return officers;
  }
  utils::Result<std::int64_t> StoreCadEvent(const sqlc::CadEvent& e) override {
    std::lock_guard lk(mu_);
    // The stored event's id is its own EventID. A closed database fails here with a plain error,
    // not ClosedPool.
    if (closed_ || failEvents.count(e.EventID)) return utils::Error("store event failed");
    events_.push_back(e);
    return e.EventID;
  }
  utils::Error StoreCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                     const std::string& category) override {
    std::lock_guard lk(mu_);
    if (closed_ || failCategorized.count(eventId)) return utils::Error("store categorized event failed");
    categorized_.push_back({eventId, syncId, category});
    return {};
  }
  utils::Result<std::int64_t> StoreDispatch(const sqlc::CadDispatch& d) override {
    std::lock_guard lk(mu_);
    if (closed_ || failDispatches.count(d.DispatchNumber)) return utils::Error("store dispatch failed");
    dispatches_.push_back(d);
    // The returned id is the 1-based position in dispatches_, so the first stored dispatch gets 1
    // and the second 2, even if dispatch numbers repeat.
    return static_cast<std::int64_t>(dispatches_.size());
  }
  utils::Error StoreEventDispatch(std::int64_t dispatchId, std::int64_t eventId) override {
    std::lock_guard lk(mu_);
    if (closed_ || failLinks.count(eventId)) return utils::Error("store event dispatch failed");
    links_.push_back({dispatchId, eventId});
    return {};
  }
  utils::Error StoreFailedCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                           const db::AssignError& err) override {
    std::lock_guard lk(mu_);
    if (closed_ || failFailedRows.count(eventId)) return utils::Error("store failed categorized event failed");
    failed_.push_back({eventId, syncId, err.Input, err.ErrorCode});
    return {};
  }
  utils::Result<std::int64_t> StoreSync(const utils::Time&) override {
    std::lock_guard lk(mu_);
    // Closed is checked before syncError, and a failed call does not use up an id.
    if (closed_) return utils::Error(db::Errc::ClosedPool);
    if (syncError) return syncError;
    return nextSync_++;
  }
  // Accepts any id, including one StoreSync never issued.
  utils::Error FinishSync(std::int64_t id) override {
    std::lock_guard lk(mu_);
    if (closed_) return utils::Error(db::Errc::ClosedPool);
    finished_.push_back(id);
    return {};
  }
  // What a start finds; by default a finished sync newer than any file.
  sqlc::SyncResumeState resume{true, true, utils::Time::FromUnixNanos(INT64_MAX / 1000 * 1000, 0)};
  utils::Error resumeError;
  utils::Result<sqlc::SyncResumeState> GetSyncResumeState() override {
    std::lock_guard lk(mu_);
    // resumeError wins over resume when both are set.
    if (resumeError) return resumeError;
    return resume;
  }
  std::vector<std::int64_t> Finished() {
    std::lock_guard lk(mu_);
    return finished_;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<sqlc::CadDispatch> dispatches_;
  std::vector<sqlc::CadEvent> events_;
  std::vector<std::pair<std::int64_t, std::int64_t>> links_;
  std::vector<Categorized> categorized_;
  std::vector<Failed> failed_;
  std::vector<std::int64_t> finished_;
  std::int64_t nextSync_ = 1;
};

// A reply with a status and per-event errors {event id, category, code}.
struct FailSpec {
  std::int64_t eventId;
  std::string category;
  std::int64_t code;
};
// Consecutive FailSpecs with the same event id merge into one entry; the same id after a different
// one starts a new entry. For example {7,"A",1},{7,"B",2},{8,"A",1} gives two entries, event 7
// with two errors and event 8 with one. Each error's Input maps its category to "Add".
inline stavelin::AssignEventCategoryReplyV1 Reply(std::int64_t status, const std::string& message = {},
                                                  const std::vector<FailSpec>& fails = {}) {
  stavelin::AssignEventCategoryReplyV1 r;
  r.ReplyStatus.StatusCode = status;
  r.ReplyStatus.StatusMessage = message;
  for (const auto& f : fails) {
    stavelin::AssignError ae;
    ae.Input[f.category] = "Add";
    ae.ErrorCode = f.code;
    if (!r.AssignEventCategoriesErrors.empty() && r.AssignEventCategoriesErrors.back().EventId == f.eventId) {
      r.AssignEventCategoriesErrors.back().assignErrors.push_back(ae);
    } else {
      r.AssignEventCategoriesErrors.push_back({f.eventId, {ae}});
    }
  }
  return r;
}

// Returns once every timer due by now has fired and its action has run: a
// timer due now fires after those (same due time, later call) and actions
// run in firing order.
inline void FlushDebouncer(Debouncer& d) {
  std::atomic<bool> ran{false};
  // The key starts with a newline, which keeps it apart from the file paths the tests queue, so it
  // never replaces one of their timers.
  d.Debounce("\nflush", std::chrono::milliseconds(0), [&] { ran = true; });
  // ASSERT in a void helper only returns from the helper. The caller's test is still marked failed
  // when the wait times out.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ran.load(); }));
}

// A gate one task waits at until another opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    // Notifying under the lock wakes every waiter, and open_ stays true, so later waits return at
    // once.
    cv_.notify_all();
  }
  // Returns false if the gate is not opened within d, ten seconds by default.
  bool Wait(std::chrono::milliseconds d = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace olvaris::cadsync::testing
