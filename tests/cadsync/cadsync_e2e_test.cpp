// The CAD road end to end: a real PostgreSQL server, a real nats-server and
// the simulated Stavelin server, which provisions the component's database
// on that PostgreSQL server when asked over NATS. A dispatch file lands in
// the watched folder and the right recordings get the right categories.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/cad/testing/support.h"
#include "internal/cadsync/manager.h"
#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/manual_clock.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "tests/cadsync/own_postgres.h"

namespace olvaris::cad {
namespace {

// The sync road under test is the cadsync package.
using namespace cadsync;

using namespace std::chrono_literals;
using testutil::Json;
using Rows = std::vector<std::vector<std::string>>;

using testutil::Env;

// Simple-protocol SQL as the server's administrator.
class Sql {
 public:
  Sql(const std::string& database) {
    const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                      user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
  }
  ~Sql() { PQfinish(conn_); }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  Rows Query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    Rows out;
    const auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
      out.push_back(std::move(row));
    }
    PQclear(r);
    return out;
  }
  std::string One(const std::string& sql) {
    auto r = Query(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

 private:
  PGconn* conn_;
};

Json Scenario() {
  auto ev = [](int id, const char* start, const char* end) {
    return Json{{"id", id},
                {"start", std::string("2026-01-10T") + start + "Z"},
                {"end", std::string("2026-01-10T") + end + "Z"}};
  };
  Json cams = Json::array();
  cams.push_back(Json{{"id", "cam-ann"},
                      {"name", "Ann"},
                      {"recordedEvents", Json::array({ev(101, "08:10:00", "08:20:00"), ev(102, "08:30:00", "08:40:00"),
                                                      ev(103, "12:00:00", "12:10:00")})}});
  cams.push_back(
      Json{{"id", "cam-bob"}, {"name", "Bob"}, {"recordedEvents", Json::array({ev(201, "08:15:00", "08:25:00")})}});
  return Json{{"cameras", cams}};
}

const char* const kCsvHeader = "Officer,Case,Dispatch,Category,Dispatched,Cleared\n";
const char* const kCsvRows =
    "Ann,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
    "Bob,C-2,D2,Assault,2026-01-10T10:00:00+02:00,2026-01-10T11:00:00+02:00\n"
    "Carl,,D3,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
    "Ann,,D4,Assault,2026-01-10T08:20:00Z,2026-01-10T08:35:00Z\n";

class CadSyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("OLVARIS_TEST_PG_HOST").empty()) GTEST_SKIP() << "needs PostgreSQL (OLVARIS_TEST_PG_*)";
    if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
    // A broker of this test's own: every simulator on a broker answers the
    // provisioning requests, so tests running side by side must not meet.
    broker_ = std::make_unique<nats::testing::TestBroker>(brokerDir_.Path());
    ASSERT_FALSE(broker_->Start());
    std::random_device rd;
    prefix_ = "e2e" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 100000) + "_";
    database_ = prefix_ + "quembra_olvaris_cad";

    testutil::SimOptions so;
    so.natsUrl = broker_->Url();
    so.extraArgs = testutil::SimPostgresArgs(prefix_);
    scenario_ = Scenario();
    ASSERT_FALSE(sim_.Start(scenario_, so));

    nats::Tuning tuning;
    tuning.connectRetry = 200ms;
    nats_ = std::make_unique<nats::Client>(tuning);
    nats_->Connect(so.natsUrl, "", "", "");
    ASSERT_TRUE(nats_->IsConnected());
    requester_ = std::make_unique<stavelin::NatsClientRequester>(*nats_);
    auto http = stavelin::NewHttpClient(sim_.Certificate().get(), 10s);
    ASSERT_TRUE(http.ok());
    impl_ = stavelin::NewStavelin(sim_.BaseUrl(), sim_.ApiKey(), *http, requester_.get(), "localhost:29246");

    ASSERT_TRUE(LoadConfig(data_.path()).ok());  // CAD.json of this test, for Restart
    std::filesystem::create_directories(Folder());
    config_.CADPath = Folder();
    config_.CADFileName = "dispatch.csv";
    config_.CsvDelimiter = ",";
    config_.Enabled = true;
    config_.FileFormat = "csv";
    config_.CadMappings = {"Officer", "Case", "Dispatch", "Category", "Dispatched", "Cleared"};

    ManagerOptions mo;
    mo.databaseName = database_;
    client_ = stavelincomponent::NewStavelinClient<cadsync::stavelinClient>(*impl_);
    manager_ = std::make_unique<Manager>(*client_, mo);
  }

  void TearDown() override {
    if (HasFailure())
      for (const auto& l : logs_.Lines()) std::cerr << l.dump() << "\n";
    if (manager_) manager_->Stop();
    manager_.reset();
    if (!prefix_.empty() && !IsSkipped()) {
      Sql admin("postgres");
      if (admin.ok()) {
        admin.Query("DROP DATABASE IF EXISTS \"" + database_ + "\" WITH (FORCE)");
        admin.Query("DROP ROLE IF EXISTS \"" + prefix_ + "quembra_olvaris\"");
      }
    }
  }

  std::string Folder() const { return data_.path() + "/drop"; }
  std::unique_ptr<Sql> Db() { return std::make_unique<Sql>(database_); }

  // The next statuses published, up to `n`, waiting at most `timeout` for each.
  std::vector<std::string> Next(const pubsub::Subscription<SyncStatus>& sub, std::size_t n,
                                std::chrono::milliseconds timeout = 15s) {
    std::vector<std::string> out;
    SyncStatus s;
    while (out.size() < n && sub->ReceiveFor(s, timeout) == utils::RecvStatus::Value) out.push_back(s);
    return out;
  }
  pubsub::Subscription<SyncStatus> Subscribe() {
    auto agent = manager_->GetSyncAgent();
    EXPECT_TRUE(agent.ok());
    return agent.ok() ? (*agent)->Subscribe(kSyncTopic) : nullptr;
  }
  std::vector<Json> Assignments() {
    std::vector<Json> out;
    for (const auto& j : sim_.Journal())
      if (j.value("subject", "") == "internal.recording.event.category") out.push_back(j["assignments"]);
    return out;
  }
  int LogCount(const std::string& prefix) {
    int n = 0;
    for (const auto& l : logs_.Lines())
      if (l["message"].get<std::string>().rfind(prefix, 0) == 0) ++n;
    return n;
  }

  testing::LogCapture logs_;
  testing::TempDir data_;
  nats::testing::TempDir brokerDir_;
  std::unique_ptr<nats::testing::TestBroker> broker_;
  testutil::SimProcess sim_;
  Json scenario_;
  std::string prefix_, database_;
  std::unique_ptr<nats::Client> nats_;
  std::unique_ptr<stavelin::NatsClientRequester> requester_;
  std::shared_ptr<stavelin::StavelinImpl> impl_;
  std::unique_ptr<stavelinClient> client_;
  ConfigCad config_;
  testutil::ManualClock clock_;  // for the managers that run on it; outlives them
  std::unique_ptr<Manager> manager_;
};

TEST_F(CadSyncE2E, CsvDispatchesGetTheirCategories) {
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning()) << "start failed; see the log";
  // The database was created on request, and the page registered.
  EXPECT_EQ(Db()->One("SELECT version FROM cad.migrations"), "8");
  EXPECT_EQ(sim_.Calls("WebPageFacade/AddWebPage").size(), 1u);
  auto sub = Subscribe();

  // The CAD system writes the file in chunks; one sync follows, 3 s after the last.
  const std::string file = Folder() + "/dispatch.csv";
  const std::string content = std::string(kCsvHeader) + kCsvRows;
  std::chrono::steady_clock::time_point lastWrite;
  for (std::size_t at = 0; at < content.size(); at += content.size() / 3 + 1) {
    std::ofstream(file, std::ios::app | std::ios::binary) << content.substr(at, content.size() / 3 + 1);
    lastWrite = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);  // a slow writer, a real pause between chunks
  }
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_GE(std::chrono::steady_clock::now() - lastWrite, 3s);
  EXPECT_EQ(LogCount("file updated: "), 1);
  EXPECT_EQ(LogCount("no camera found for user Carl"), 1);

  auto db = Db();
  const std::string syncId = db->One("SELECT max(id) FROM cad.sync");
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.sync"), "1");
  EXPECT_EQ(db->Query("SELECT dispatch_number, officer, coalesce(case_number, '-'), category FROM cad.dispatches "
                      "ORDER BY dispatch_number"),
            (Rows{{"D1", "Ann", "C-1", "Theft"}, {"D2", "Bob", "C-2", "Assault"}, {"D4", "Ann", "", "Assault"}}));
  EXPECT_EQ(db->Query("SELECT event_id, camera_id, start_time FROM cad.events ORDER BY event_id"),
            (Rows{{"101", "cam-ann", "2026-01-10 08:10:00+00"},
                  {"102", "cam-ann", "2026-01-10 08:30:00+00"},
                  {"201", "cam-bob", "2026-01-10 08:15:00+00"}}));
  EXPECT_EQ(db->Query("SELECT d.dispatch_number, l.event_id FROM cad.eventdispatches l JOIN cad.dispatches d ON "
                      "d.id = l.dispatch_id ORDER BY 1, 2"),
            (Rows{{"D1", "101"}, {"D1", "102"}, {"D2", "201"}, {"D4", "102"}}));
  EXPECT_EQ(
      db->Query("SELECT event_id, category, sync_id FROM cad.categorizedevents ORDER BY 1, 2"),
      (Rows{
          {"101", "Theft", syncId}, {"102", "Assault", syncId}, {"102", "Theft", syncId}, {"201", "Assault", syncId}}));
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.failedcategorizedevents"), "0");

  // The server was asked once, with one entry per event.
  auto asked = Assignments();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], Json::parse(R"([{"eventId":101,"categories":{"Theft":"Add"}},
                                      {"eventId":102,"categories":{"Assault":"Add","Theft":"Add"}},
                                      {"eventId":201,"categories":{"Assault":"Add"}}])"));

  // The recordings view through the manager.
  sqlc::GetNumberOfCadRecordingsParams count;
  count.Officer = std::vector<std::string>{};
  EXPECT_EQ(*manager_->GetCadRecordingsCount(count), 4);
  EXPECT_EQ(*manager_->GetOfficers(), (std::vector<std::string>{"Ann", "Bob"}));

  // Per-event errors become failed categorisations.
  scenario_["nats"] =
      Json{{"eventCategory",
            Json{{"statusCode", 2},
                 {"failures", Json::array({Json{{"eventId", 102}, {"category", "Assault"}, {"errorCode", 12}}})}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  ASSERT_FALSE(manager_->TriggerSync());
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  const std::string second = db->One("SELECT max(id) FROM cad.sync");
  EXPECT_NE(second, syncId);
  EXPECT_EQ(db->Query("SELECT event_id, category_action, failure_code, sync_id FROM cad.failedcategorizedevents"),
            (Rows{{"102", R"({"Assault":"add"})", "12", second}}));
  // Categorisations keep the sync that first stored them.
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.categorizedevents WHERE sync_id = " + syncId), "4");

  // A malformed file fails and loses nothing.
  std::ofstream(file, std::ios::trunc) << "Officer;Dispatch\nAnn;D9\n";
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.dispatches"), "3");
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.categorizedevents"), "4");
  EXPECT_EQ(logs_.ErrorOf("error processing file update of " + file).rfind("unable to parse or too few headers", 0),
            0u);
}

TEST_F(CadSyncE2E, XmlFileIsProcessedAndDeleted) {
  config_.FileFormat = "xml";
  config_.CADFileName.clear();
  config_.CadMappings = {"Incidents>Incident>Unit>Officer",    "Incidents>Incident>Case",
                         "Incidents>Incident>Number",          "Incidents>Incident>Category",
                         "Incidents>Incident>Unit>Dispatched", "Incidents>Incident>Unit>Cleared"};
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();

  const std::string good = Folder() + "/incident-1.xml";
  std::ofstream(good) << R"(<?xml version="1.0" encoding="UTF-8"?>
<Incidents>
  <Incident>
    <Number>X1</Number><Category>Burglary</Category><Case>K-7</Case>
    <Unit><Officer>Ann</Officer><Dispatched>2026-01-10T08:00:00Z</Dispatched><Cleared>2026-01-10T08:25:00Z</Cleared></Unit>
    <Unit><Officer>Bob</Officer><Dispatched>2026-01-10T08:00:00Z</Dispatched><Cleared>2026-01-10T09:00:00Z</Cleared></Unit>
  </Incident>
</Incidents>
)";
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_FALSE(std::filesystem::exists(good));
  auto db = Db();
  EXPECT_EQ(db->Query("SELECT dispatch_number, officer, case_number, category FROM cad.dispatches ORDER BY officer"),
            (Rows{{"X1", "Ann", "K-7", "Burglary"}, {"X1", "Bob", "K-7", "Burglary"}}));
  EXPECT_EQ(db->Query("SELECT event_id, category FROM cad.categorizedevents ORDER BY 1"),
            (Rows{{"101", "Burglary"}, {"201", "Burglary"}}));

  // A broken file fails, stays where it is and stores nothing.
  const std::string bad = Folder() + "/incident-2.xml";
  std::ofstream(bad) << "<Incidents><Incident><Number>X2</Number>";
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_TRUE(std::filesystem::exists(bad));
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.dispatches"), "2");
}

TEST_F(CadSyncE2E, TimesOutsideTheClockNeverBecomeOtherDates) {
  // Eve's recordings: one with a start beyond the clock, one spanning it.
  scenario_["cameras"].push_back(
      Json{{"id", "cam-eve"},
           {"name", "Eve"},
           {"recordedEvents",
            Json::array(
                {Json{{"id", 301}, {"start", "2924-03-05T16:00:00Z"}, {"end", "2026-01-10T08:20:00Z"}},
                 Json{{"id", 302}, {"start", "1677-09-21T00:12:44Z"}, {"end", "2262-04-11T23:47:16.854775807Z"}}})}});
  ASSERT_FALSE(sim_.Reload(scenario_));
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();

  struct Row {
    const char* id;
    const char* dispatched;
    const char* cleared;
    const char* refused;  // the time the parser refuses, nullptr when the row is kept
  } rows[] = {
      {"E1", "2026-01-10T08:00:00Z", "2026-01-10T09:00:00Z", nullptr},
      {"E2", "2924-03-05T16:00:00Z", "2924-03-05T17:00:00Z", "2924-03-05T16:00:00Z"},
      {"E3", "0001-01-01T00:30:00+01:00", "2026-01-10T09:00:00Z", "0001-01-01T00:30:00+01:00"},
      {"E4", "0000-01-01T00:00:00Z", "2026-01-10T09:00:00Z", "0000-01-01T00:00:00Z"},
      {"E5", "1677-09-21T00:12:44Z", "2262-04-11T23:47:16.854775807Z", nullptr},
      {"E6", "2026-01-10T08:00:00Z", "2262-04-11T23:47:17Z", "2262-04-11T23:47:17Z"},
  };
  std::string content = kCsvHeader;
  for (const auto& r : rows) content += std::string("Eve,,") + r.id + ",Theft," + r.dispatched + "," + r.cleared + "\n";
  std::ofstream(Folder() + "/dispatch.csv") << content;
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));

  for (const auto& r : rows) {
    if (!r.refused) continue;
    EXPECT_EQ(LogCount("Failed to parseFileUpdate time string " + std::string(r.refused)), 1) << r.id;
  }
  EXPECT_GE(LogCount("Failed to parse time string 2924-03-05T16:00:00Z"), 1);

  // The edge instants are kept to the microsecond the database holds, inside the clock's range.
  auto db = Db();
  EXPECT_EQ(db->Query("SELECT dispatch_number, dispatch_time, clearance_time FROM cad.dispatches ORDER BY 1"),
            (Rows{{"E1", "2026-01-10 08:00:00+00", "2026-01-10 09:00:00+00"},
                  {"E5", "1677-09-21 00:12:44+00", "2262-04-11 23:47:16.854775+00"}}));
  EXPECT_EQ(db->Query("SELECT event_id, coalesce(start_time::text, '-'), end_time FROM cad.events ORDER BY 1"),
            (Rows{{"301", "-", "2026-01-10 08:20:00+00"},
                  {"302", "1677-09-21 00:12:44+00", "2262-04-11 23:47:16.854775+00"}}));

  // And they read back.
  sqlc::GetCadRecordingsParams p;
  p.Limit = 100;
  p.Officer = std::vector<std::string>{"Eve"};
  p.OrderBy = "dispatchId";
  p.SortDirection = "ascending";
  auto got = manager_->GetCadRecordings(p);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  const auto& e5 = got->back();
  EXPECT_EQ(e5.DispatchNumber, "E5");
  EXPECT_EQ(utils::FormatRfc3339(e5.DispatchTime), "1677-09-21T00:12:44Z");
  EXPECT_EQ(utils::FormatRfc3339(e5.ClearanceTime), "2262-04-11T23:47:16.854775Z");
}

// Faults outside the file during a sync: the sync says FAIL, logs what is
// missing, and the next pass (10 s later on the test's clock) stores the rest
// once the fault is gone, adding nothing twice.
class CadSyncE2EFaults : public CadSyncE2E {
 protected:
  void SetUp() override {
    CadSyncE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ManagerOptions mo;
    mo.databaseName = database_;
    mo.watcher.clock = &clock_;
    manager_ = std::make_unique<Manager>(*client_, mo);
    // There before the start: the start queues it (never synced).
    std::ofstream(Folder() + "/dispatch.csv") << kCsvHeader << kCsvRows;
  }
  void ExpectEverythingOnceAndFinished() {
    auto db = Db();
    EXPECT_EQ(db->One("SELECT count(*) FROM cad.dispatches"), "3");
    EXPECT_EQ(db->One("SELECT count(*) FROM cad.eventdispatches"), "4");
    EXPECT_EQ(db->One("SELECT count(*) FROM cad.categorizedevents"), "4");
    EXPECT_EQ(db->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "t");
  }
  // The newest summary of an incomplete sync.
  Json Summary() {
    Json out;
    for (const auto& l : logs_.Lines())
      if (l["message"] == "cad file sync incomplete, trying again") out = l["data"];
    return out;
  }
  void RetryAfter(std::chrono::seconds pause) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return clock_.Awaits(clock_.Now() + pause); }, 15s));
    clock_.Advance(pause);
  }
};

TEST_F(CadSyncE2EFaults, ServerErrorsAndDroppedConnectionsFailTheSyncAndAreRetried) {
  scenario_["faults"] = Json{
      {"RecordedEventFacade/GetRecordedEvents", Json{{"status", 500}, {"body", "boom"}, {"skip", 1}, {"times", 1}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_EQ(Db()->One("SELECT count(*) FROM cad.dispatches"), "2");
  EXPECT_EQ(Summary()["recordedEventsFailed"], 1);
  EXPECT_EQ(Summary()["dispatchesStored"], 2);
  EXPECT_EQ(Db()->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "f");

  // Still failing (every connection dropped unanswered), then gone.
  scenario_["faults"] = Json{{"RecordedEventFacade/GetRecordedEvents", Json{{"dropConnection", true}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  RetryAfter(10s);
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_EQ(Summary()["recordedEventsFailed"], 3);
  scenario_.erase("faults");
  ASSERT_FALSE(sim_.Reload(scenario_));
  RetryAfter(20s);
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  ExpectEverythingOnceAndFinished();
}

TEST_F(CadSyncE2EFaults, BrokerDownAtTheCategoryRequestFailsTheSyncAndIsRetried) {
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  // The file changes while the broker is away.
  broker_->Stop();
  ASSERT_TRUE(testutil::WaitUntil([&] { return !nats_->IsConnected(); }, 10s));
  std::ofstream(Folder() + "/dispatch.csv", std::ios::app)
      << "Bob,,D5,Noise,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n";
  RetryAfter(3s);  // the quiet time
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_EQ(Summary()["categoryRequestsFailed"], 1);
  EXPECT_EQ(Db()->One("SELECT count(*) FROM cad.categorizedevents WHERE category = 'Noise'"), "0");

  ASSERT_FALSE(broker_->Start());
  ASSERT_TRUE(testutil::WaitUntil([&] { return nats_->IsConnected(); }, 15s));
  RetryAfter(10s);
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  auto db = Db();
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.dispatches"), "4");
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.categorizedevents WHERE category = 'Noise'"), "1");
}

// Slow answers within the time-outs change nothing; an answer past one
// fails its rows like an error answer, and the next pass stores them.
TEST_F(CadSyncE2EFaults, SlowAnswersWaitAndTimedOutOnesAreRetried) {
  // A client that gives up on a recorded-events answer after 1 s.
  manager_.reset();
  auto http = stavelin::NewHttpClient(sim_.Certificate().get(), 1s);
  ASSERT_TRUE(http.ok());
  impl_ = stavelin::NewStavelin(sim_.BaseUrl(), sim_.ApiKey(), *http, requester_.get(), "localhost:29246");
  client_ = stavelincomponent::NewStavelinClient<cadsync::stavelinClient>(*impl_);
  ManagerOptions mo;
  mo.databaseName = database_;
  mo.watcher.clock = &clock_;
  manager_ = std::make_unique<Manager>(*client_, mo);

  // Every answer slow, but in time: recorded events 300 ms, categories 1 s
  // (the broker request waits 5 s).
  scenario_["faults"] = Json{{"RecordedEventFacade/GetRecordedEvents", Json{{"delayMs", 300}}}};
  scenario_["nats"] = Json{{"faults", {{"internal.recording.event.category", {{"delayMs", 1000}}}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();
  ASSERT_EQ(Next(sub, 2, 30s), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  ExpectEverythingOnceAndFinished();

  // One recorded-events answer past the client's time-out, then one
  // category answer that never comes: each sync says FAIL and names it.
  std::ofstream(Folder() + "/dispatch.csv", std::ios::app)
      << "Bob,,D5,Noise,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n";
  scenario_["faults"] = Json{{"RecordedEventFacade/GetRecordedEvents", Json{{"delayMs", 3000}, {"times", 1}}}};
  scenario_["nats"] = Json{{"faults", {{"internal.recording.event.category", {{"silent", true}, {"times", 1}}}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  RetryAfter(3s);  // the quiet time
  ASSERT_EQ(Next(sub, 2, 30s), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_EQ(Summary()["recordedEventsFailed"], 1);
  EXPECT_EQ(Summary()["categoryRequestsFailed"], 1);
  EXPECT_EQ(Db()->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "f");

  scenario_.erase("faults");
  scenario_.erase("nats");
  ASSERT_FALSE(sim_.Reload(scenario_));
  RetryAfter(10s);
  ASSERT_EQ(Next(sub, 2, 30s), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  auto db = Db();
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.dispatches"), "4");
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.eventdispatches"), "5");
  EXPECT_EQ(db->One("SELECT count(*) FROM cad.categorizedevents"), "5");
  EXPECT_EQ(db->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "t");
}

// PostgreSQL killed while a batch's transaction waits half done: the batch
// leaves nothing, the batches before it stay whole, the sync says FAIL (not
// SUCCESS), and once the server is back the next pass stores the rest.
class CadSyncE2EDatabaseKilled : public CadSyncE2EFaults {
 protected:
  void SetUp() override {
    if (Env("OLVARIS_TEST_PG_HOST").empty()) GTEST_SKIP() << "needs PostgreSQL (OLVARIS_TEST_PG_*)";
    // A server of this test's own, which it may kill: the simulator
    // provisions the database there and the checks read it there.
    if (auto e = pg_.Init()) FAIL() << e.message();
    for (const auto& [name, value] : {std::pair{"OLVARIS_TEST_PG_HOST", pg_.Host()},
                                      {"OLVARIS_TEST_PG_PORT", pg_.Port()},
                                      {"OLVARIS_TEST_PG_USER", pg_.User()},
                                      {"OLVARIS_TEST_PG_PASSWORD", pg_.Password()}}) {
      saved_.emplace_back(name, Env(name));
      ::setenv(name, value.c_str(), 1);
    }
    CadSyncE2EFaults::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ManagerOptions mo;
    mo.databaseName = database_;
    mo.watcher.clock = &clock_;
    mo.parserLimits.csvBatchSize = 2;
    manager_ = std::make_unique<Manager>(*client_, mo);
    std::ofstream(Folder() + "/dispatch.csv", std::ios::trunc)
        << kCsvHeader << "Ann,,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
        << "Bob,,D2,Assault,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
        << "Ann,,D3,Theft,2026-01-10T12:00:00Z,2026-01-10T12:30:00Z\n"
        << "Bob,,D4,Noise,2026-01-10T08:10:00Z,2026-01-10T08:20:00Z\n"
        << "Ann,,D5,Welfare,2026-01-10T08:05:00Z,2026-01-10T08:15:00Z\n"
        << "Bob,,D6,Traffic,2026-01-10T08:20:00Z,2026-01-10T08:30:00Z\n";
  }
  void TearDown() override {
    CadSyncE2EFaults::TearDown();
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string Count(const std::string& table) { return Db()->One("SELECT count(*) FROM cad." + table); }

  testing::OwnPostgres pg_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CadSyncE2EDatabaseKilled, MidBatchLeavesWholeBatchesAndIsResumed) {
  // The first batch (two rows, three links) goes through; the second
  // batch's recorded events wait until the links table is locked.
  scenario_["faults"] = Json{{"RecordedEventFacade/GetRecordedEvents", Json{{"hold", true}, {"skip", 2}}}};
  ASSERT_FALSE(sim_.Reload(scenario_));
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto sub = Subscribe();
  ASSERT_EQ(Next(sub, 1), std::vector<std::string>{"PROCESSING"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return Count("categorizedevents") == "3"; }, 15s));
  EXPECT_EQ(Count("dispatches"), "2");
  EXPECT_EQ(Count("eventdispatches"), "3");

  Sql locker(database_);
  locker.Query("BEGIN");
  locker.Query("LOCK TABLE cad.eventdispatches IN SHARE MODE");
  scenario_.erase("faults");
  ASSERT_FALSE(sim_.Reload(scenario_));
  // The second batch has stored its dispatches and events in its
  // transaction and waits to link them.
  Sql admin("postgres");
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        return admin.One("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database_ +
                         "' AND wait_event_type = 'Lock'") == "1";
      },
      15s));
  EXPECT_EQ(Next(sub, 1, 300ms), std::vector<std::string>{}) << "nothing published before the end";

  pg_.Kill();
  ASSERT_EQ(Next(sub, 1, 30s), std::vector<std::string>{"FAIL"});
  ASSERT_FALSE(pg_.Start());
  EXPECT_EQ(Count("dispatches"), "2") << "the cut batch left none of its rows";
  EXPECT_EQ(Count("events"), "3");
  EXPECT_EQ(Count("eventdispatches"), "3");
  EXPECT_EQ(Count("categorizedevents"), "3");
  EXPECT_EQ(Db()->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "f");
  EXPECT_GT(Summary()["databaseFailed"].get<int>(), 0);
  // Only the stored batch's events were sent to be categorised: the cut
  // batch's outcome could not have been stored.
  EXPECT_EQ(Assignments(), std::vector<Json>{Json::parse(R"([{"eventId":101,"categories":{"Theft":"Add"}},
                                                             {"eventId":102,"categories":{"Theft":"Add"}},
                                                             {"eventId":201,"categories":{"Assault":"Add"}}])")});

  RetryAfter(10s);
  ASSERT_EQ(Next(sub, 2, 30s), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_EQ(Count("dispatches"), "6");
  EXPECT_EQ(Count("eventdispatches"), "7");
  EXPECT_EQ(Count("categorizedevents"), "7");
  EXPECT_EQ(Db()->One("SELECT count(*) FROM (SELECT DISTINCT dispatch_id, event_id FROM cad.eventdispatches) l"), "7");
  EXPECT_EQ(Db()->One("SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1"), "t");
}

TEST_F(CadSyncE2E, RestartWithNewSettingsEndsTheOldRun) {
  manager_->Start(config_);
  ASSERT_TRUE(manager_->IsRunning());
  auto oldSub = Subscribe();

  ConfigCad next = config_;
  next.CADPath = data_.path() + "/drop2";
  next.CADFileName = "today.csv";
  std::filesystem::create_directories(next.CADPath);
  auto r = manager_->Restart(next);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(*r);
  EXPECT_EQ(manager_->GetConfig(), next);

  // The old run is over: its agent closed, its watcher stopped, its page
  // removed; the settings are on disk.
  EXPECT_EQ(oldSub->Receive(), std::nullopt);
  EXPECT_EQ(LogCount("stopped watching " + Folder()), 1);
  EXPECT_EQ(LogCount("watcher closed"), 1);
  EXPECT_EQ(sim_.Calls("WebPageFacade/RemoveWebPage").size(), 1u);
  auto saved = DecodeConfig(testutil::ReadFile(data_.File("CAD.json")));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->CADPath, next.CADPath);
  // Starting again on an existing database asks for no new one.
  int creations = 0;
  for (const auto& j : sim_.Journal())
    if (j.value("subject", "") == "internal.dbms.database") ++creations;
  EXPECT_EQ(creations, 1);

  // The new run syncs the new file.
  auto sub = Subscribe();
  std::ofstream(next.CADPath + "/today.csv") << kCsvHeader << kCsvRows;
  ASSERT_FALSE(manager_->TriggerSync());
  ASSERT_EQ(Next(sub, 2), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_EQ(Db()->One("SELECT count(*) FROM cad.dispatches"), "3");
}

}  // namespace
}  // namespace olvaris::cad
