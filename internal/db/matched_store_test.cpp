// A matched batch (dispatches, their events and links) in one transaction:
// the rows the single stores would keep, the same failures logged, and
// nothing at all when the transaction itself fails.
#include <gtest/gtest.h>

#include "internal/db/testing/fixtures.h"
#include "internal/testutil/testutil.h"

namespace olvaris::db::testing {
namespace {

struct Batch {
  std::vector<sqlc::CadDispatch> dispatches;
  std::vector<std::vector<sqlc::CadEvent>> events;

  std::vector<MatchedDispatch> View() const {
    std::vector<MatchedDispatch> out;
    for (std::size_t i = 0; i < dispatches.size(); ++i) out.push_back({&dispatches[i], &events[i]});
    return out;
  }
};

sqlc::CadEvent Event(std::int64_t id, std::optional<std::string> start, std::string camera = "cam") {
  sqlc::CadEvent e;
  e.EventID = id;
  if (start) e.StartTime = T(start->c_str());
  e.CameraID = std::move(camera);
  return e;
}

// 40 dispatches sharing events, with rows that fail on their own: an officer
// too long, a NUL byte in the metadata, an event id out of range, a camera id
// too long; and keys given twice (the later row wins, the category without
// regard to letter case).
Batch Mixed() {
  Batch b;
  for (int n = 0; n < 40; ++n) {
    sqlc::CadDispatch d;
    d.DispatchNumber = "D" + std::to_string(n % 36);  // 36..39 repeat 0..3
    d.Officer = "Officer " + std::to_string(n % 36 % 5);
    d.Category = n >= 36 ? "THEFT" : "Theft";
    d.DispatchTime = T("2026-01-10T08:00:00Z");
    d.ClearanceTime = T(n >= 36 ? "2026-01-10T10:00:00Z" : "2026-01-10T09:00:00Z");
    if (n % 3) d.CaseNumber = "C-" + std::to_string(n);
    d.MetaData = "{\"row\":" + std::to_string(n) + "}";
    if (n == 7) d.Officer = std::string(300, 'x');
    if (n == 20) d.MetaData.push_back('\0');
    std::vector<sqlc::CadEvent> ev;
    ev.push_back(
        Event(100 + n % 4,
              n % 2 ? std::optional<std::string>("2026-01-10T08:0" + std::to_string(n % 10) + ":00Z") : std::nullopt));
    if (n == 11) ev.push_back(Event(3000000000LL, "2026-01-10T08:00:00Z"));
    if (n == 12) ev.push_back(Event(900, "2026-01-10T08:00:00Z", std::string(300, 'c')));
    if (n % 5 == 0) ev.push_back(Event(200 + n, std::nullopt, "cam-" + std::to_string(n)));
    b.dispatches.push_back(std::move(d));
    b.events.push_back(std::move(ev));
  }
  return b;
}

// Every table as text without the generated ids.
std::vector<std::vector<std::string>> Contents(Conn& c) {
  return Query(c, R"(SELECT 'd', dispatch_number, officer, category, dispatch_time::text, clearance_time::text,
                            coalesce(case_number, '<null>'), meta_data FROM cad.dispatches
                     UNION ALL SELECT 'e', event_id::text, coalesce(start_time::text, '<null>'),
                            coalesce(end_time::text, '<null>'), camera_id, '', '', '' FROM cad.events
                     UNION ALL SELECT 'l', d.dispatch_number, d.officer, ed.event_id::text, '', '', '', ''
                            FROM cad.eventdispatches ed JOIN cad.dispatches d ON d.id = ed.dispatch_id
                     ORDER BY 1, 2, 3, 4, 5)");
}

class DbMatchedStore : public StorePgTest {};

TEST_F(DbMatchedStore, KeepsWhatTheSingleStoresKeepAndLogsOnlyTheirFailures) {
  const Batch b = Mixed();
  ClientImpl* single = Twin();
  ASSERT_TRUE(single);

  // The base form: the single stores kind by kind.
  auto oneByOne = single->Client::StoreMatched(b.View());

  auto log = testutil::CaptureLog("error");
  // Twice: the second pass updates in place and adds nothing.
  auto first = client_->StoreMatched(b.View());
  auto again = client_->StoreMatched(b.View());
  const auto lines = log->Lines();
  log::SetOutput(log::StderrWriter(), "error");

  for (const auto* out : {&first, &again}) {
    ASSERT_EQ(out->dispatchIds.size(), b.dispatches.size());
    for (std::size_t i = 0; i < b.dispatches.size(); ++i) {
      EXPECT_EQ(out->dispatchIds[i].ok(), oneByOne.dispatchIds[i].ok()) << i;
      EXPECT_EQ(out->dispatchIds[i].ok(), i != 7 && i != 20) << i;
      ASSERT_EQ(out->events[i].size(), oneByOne.events[i].size());
      for (std::size_t k = 0; k < out->events[i].size(); ++k) {
        EXPECT_EQ(out->events[i][k].stored, oneByOne.events[i][k].stored) << i << "/" << k;
        EXPECT_EQ(out->events[i][k].linked, oneByOne.events[i][k].linked) << i << "/" << k;
      }
    }
    EXPECT_TRUE(out->rowFaultsOnly);
    // Rows of the same key share the id.
    EXPECT_EQ(*out->dispatchIds[0], *out->dispatchIds[36]);
  }
  EXPECT_FALSE(first.events[11][1].stored);
  EXPECT_FALSE(first.events[12][1].stored);
  EXPECT_TRUE(first.events[12][0].linked);

  EXPECT_EQ(Contents(*sql_), Contents(*ConnectTwin()));
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.dispatches"), "34");

  // Two failed dispatches and two failed events per pass, nothing else.
  ASSERT_EQ(lines.size(), 8u) << log->All();
  int dispatchLines = 0, eventLines = 0;
  for (const auto& l : lines) {
    dispatchLines += l.find("failed to store dispatch ") != std::string::npos;
    eventLines += l.find("failed to store cadEvent data ") != std::string::npos;
  }
  EXPECT_EQ(dispatchLines, 4);
  EXPECT_EQ(eventLines, 4);
}

// A database that fails the batch's transaction at a set point, as a killed
// server or a failed commit would.
class DbMatchedStoreFault : public StorePgTest {
 protected:
  void Fault(const std::string& body, bool deferred) {
    Query(*sql_,
          "CREATE FUNCTION cad.fault() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body + "; RETURN NULL; END $$");
    Query(*sql_, std::string("CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON cad.eventdispatches ") +
                     (deferred ? "DEFERRABLE INITIALLY DEFERRED " : "") + "FOR EACH ROW EXECUTE FUNCTION cad.fault()");
  }
  void Heal() { Query(*sql_, "DROP TRIGGER fault ON cad.eventdispatches"); }

  Batch Plain(int n) {
    Batch b;
    for (int i = 0; i < n; ++i) {
      sqlc::CadDispatch d;
      d.DispatchNumber = "P" + std::to_string(i);
      d.Officer = "Officer";
      d.Category = "Noise";
      d.DispatchTime = T("2026-01-10T08:00:00Z");
      d.ClearanceTime = T("2026-01-10T09:00:00Z");
      b.dispatches.push_back(d);
      b.events.push_back({Event(i + 1, "2026-01-10T08:00:00Z")});
    }
    return b;
  }

  void ExpectNothingStoredAndEachDispatchLoggedOnce(const MatchedOutcome& out, testutil::LineWriter& log, int n) {
    EXPECT_FALSE(out.rowFaultsOnly);
    for (const auto& id : out.dispatchIds) EXPECT_FALSE(id.ok());
    for (const auto& evs : out.events)
      for (const auto& e : evs) EXPECT_FALSE(e.stored || e.linked);
    EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.dispatches"), "0");
    EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.events"), "0");
    EXPECT_EQ(log.Count("failed to store dispatch "), n) << log.All();
    for (int i = 0; i < n; ++i) EXPECT_EQ(log.Count("dispatch {0 P" + std::to_string(i) + " "), 1) << i << log.All();
  }
};

TEST_F(DbMatchedStoreFault, ServerGoneMidBatchStoresNothing) {
  // The session ends while the links are stored, as when the server is killed.
  Fault("PERFORM pg_terminate_backend(pg_backend_pid())", false);
  const Batch b = Plain(30);
  auto log = testutil::CaptureLog("error");
  auto out = client_->StoreMatched(b.View());
  log::SetOutput(log::StderrWriter(), "error");
  ExpectNothingStoredAndEachDispatchLoggedOnce(out, *log, 30);

  // The next batch gets a working connection again.
  Heal();
  auto next = client_->StoreMatched(b.View());
  for (const auto& id : next.dispatchIds) EXPECT_TRUE(id.ok());
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.eventdispatches"), "30");
}

TEST_F(DbMatchedStoreFault, FailedCommitStoresNothing) {
  Fault("RAISE EXCEPTION 'refused at commit'", true);
  const Batch b = Plain(30);
  auto log = testutil::CaptureLog("error");
  auto out = client_->StoreMatched(b.View());
  log::SetOutput(log::StderrWriter(), "error");
  ExpectNothingStoredAndEachDispatchLoggedOnce(out, *log, 30);
  EXPECT_TRUE(log->Contains("refused at commit"));
}

}  // namespace
}  // namespace olvaris::db::testing
