#pragma once
// The real parts behind the resolver end-to-end tests: a nats-server of the
// test's own, the simulated Stavelin server on it (which provisions the CAD
// database in PostgreSQL when asked), the video management client, the CAD
// and snapshot managers and the resolver root over them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/cad/config.h"
#include "internal/cadsync/manager.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/testutil/sim_process.h"
#include "internal/snapshots/manager.h"
#include "internal/stavelin/http_client.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/testutil/testutil.h"
#include "tests/resolvers/gql_harness.h"

namespace olvaris::graphql::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testutil::Env;

// One statement as the server's administrator; the first value of the first row.
inline std::string AdminSql(const std::string& database, const std::string& sql) {
  const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                    user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), database.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  std::string out;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    const auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
    if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

inline Json Cameras() {
  auto ev = [](int id, const char* start, const char* end) {
    return Json{{"id", id},
                {"start", std::string("2026-01-10T") + start + "Z"},
                {"end", std::string("2026-01-10T") + end + "Z"}};
  };
  return Json::array(
      {Json{{"id", "cam-ann"},
            {"name", "Ann"},
            {"recordedEvents", Json::array({ev(101, "08:10:00", "08:20:00"), ev(102, "08:30:00", "08:40:00"),
                                            ev(103, "12:00:00", "12:10:00")})}},
       Json{{"id", "cam-bob"}, {"name", "Bob"}, {"recordedEvents", Json::array({ev(201, "08:15:00", "08:25:00")})}}});
}

inline const char* const kHeader = "Officer,Case,Dispatch,Category,Dispatched,Cleared\n";
inline const char* const kRows =
    "Ann,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
    "Bob,C-2,D2,Assault,2026-01-10T10:00:00+02:00,2026-01-10T11:00:00+02:00\n"
    "Carl,,D3,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n"
    "Ann,,D4,Assault,2026-01-10T08:20:00Z,2026-01-10T08:35:00Z\n";

// The parts every test here needs: a broker of its own, the simulator on
// it, the video management client and the resolver root over it.
class ResolversWithSim : public ::testing::Test {
 protected:
  // The CAD manager as the resolvers get it; a test may look through it.
  virtual std::unique_ptr<cadManager> ViewCad(std::unique_ptr<cadManager> cad) { return cad; }
  void StartParts(bool withDatabase) {
    if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
    if (withDatabase && Env("OLVARIS_TEST_PG_HOST").empty()) GTEST_SKIP() << "needs PostgreSQL (OLVARIS_TEST_PG_*)";
    log_ = testutil::CaptureLog("info");
    broker_ = std::make_unique<nats::testing::TestBroker>(brokerDir_.Path());
    ASSERT_FALSE(broker_->Start());
    std::random_device rd;
    prefix_ = "gql" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 100000) + "_";
    testutil::SimOptions so;
    so.natsUrl = broker_->Url();
    if (withDatabase) {
      database_ = prefix_ + "quembra_olvaris_cad";
      so.extraArgs = testutil::SimPostgresArgs(prefix_);
    }
    scenario_ = Json{{"cameras", Cameras()}, {"systemName", "Harbour & <Central>"}};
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

    ASSERT_TRUE(cad::LoadConfig(data_.Path()).ok());
    cadsync::ManagerOptions mo;
    if (withDatabase) mo.databaseName = database_;
    cadClient_ = stavelincomponent::NewStavelinClient<cadsync::stavelinClient>(*impl_);
    cadManager_ = cadsync::NewManager(*cadClient_, mo);
    snapshotsClient_ = stavelincomponent::NewStavelinClient<snapshots::stavelinClient>(*impl_);
    snapshotManager_ = snapshots::NewManager(snapshotsClient_.get(), 1h);
    ResolverOptions o;
    o.dataFolder = data_.Path();
    api_ = std::make_unique<testing::Api>(
        std::make_shared<Resolver>(stavelincomponent::NewStavelinClient<stavelinClient>(*impl_),
                                   AdaptSnapshots(*snapshotManager_), ViewCad(AdaptCad(*cadManager_)), o));
  }

  void TearDown() override {
    if (HasFailure() && log_)
      for (const auto& l : log_->Lines()) std::cerr << l;
    if (cadManager_) cadManager_->Stop();
    api_.reset();
    cadManager_.reset();
    if (!database_.empty() && !IsSkipped()) {
      AdminSql("postgres", "DROP DATABASE IF EXISTS \"" + database_ + "\" WITH (FORCE)");
      AdminSql("postgres", "DROP ROLE IF EXISTS \"" + prefix_ + "quembra_olvaris\"");
    }
    log::SetOutput(log::StderrWriter(), "fatal");
  }

  std::shared_ptr<testutil::LineWriter> log_;
  testutil::TempDir data_;
  testutil::TempDir brokerDir_;
  std::unique_ptr<nats::testing::TestBroker> broker_;
  testutil::SimProcess sim_;
  Json scenario_;
  std::string prefix_, database_;
  std::unique_ptr<nats::Client> nats_;
  std::unique_ptr<stavelin::NatsClientRequester> requester_;
  std::shared_ptr<stavelin::StavelinImpl> impl_;
  std::unique_ptr<cadsync::stavelinClient> cadClient_;
  std::unique_ptr<cadsync::Manager> cadManager_;
  std::unique_ptr<snapshots::stavelinClient> snapshotsClient_;
  std::unique_ptr<snapshots::Manager> snapshotManager_;
  std::unique_ptr<testing::Api> api_;
};

// ---------------------------------------------------------------- CAD road

class CadResolversE2E : public ResolversWithSim {
 protected:
  void SetUp() override { StartParts(true); }

  std::string Folder() const { return data_.Path() + "/drop"; }
  Json Settings(bool enabled) const { return testing::CadSettings(enabled, Folder(), "dispatch.csv", ","); }
  // The whole file replaced at once, as a CAD system's export does.
  void Drop(const std::string& content) {
    const std::string tmp = data_.Path() + "/dispatch.tmp";
    std::ofstream(tmp, std::ios::binary) << content;
    fs::rename(tmp, Folder() + "/dispatch.csv");
  }
  std::unique_ptr<testing::Stream> Recordings(int skip, int take, Json filter = Json::object()) {
    if (!filter.contains("dateFilter")) filter["dateFilter"] = Json::object();
    if (!filter.contains("sortFilter")) filter["sortFilter"] = Json::object();
    if (!filter.contains("officerNames")) filter["officerNames"] = Json::array();
    return api_->Subscribe(
        "subscription($s: Int!, $t: Int!, $f: CadRecordingsFilter!) { cadRecordings(skip: $s, take: $t, filter: $f) "
        "{ sync { syncId lastFileUpdate } cadData { officers totalCount recordings { identifier eventId dispatchId "
        "officer category caseNumber cameraId eventStartTime categorizedAt metaData } } } }",
        {{"s", skip}, {"t", take}, {"f", filter}});
  }
  // "dispatch/event" of each row of a cadRecordings event.
  static std::vector<std::string> Rows(const Json& event) {
    std::vector<std::string> out;
    for (const auto& r : event["data"]["cadRecordings"]["cadData"]["recordings"])
      out.push_back(r["dispatchId"].get<std::string>() + "/" + std::to_string(r["eventId"].get<int>()));
    return out;
  }
  static std::string Status(const std::optional<Json>& r) {
    return r ? (*r)["data"]["syncStatus"].dump() : std::string("<none>");
  }
  // The file standing when the integration starts is synced at once (a header
  // alone stores nothing): reads the status stream up to that sync's SUCCESS.
  static void AwaitStartSync(testing::Stream& status) {
    for (std::string s = Status(status.Next()); s != "\"SUCCESS\""; s = Status(status.Next()))
      ASSERT_NE(s, "<none>") << "no SUCCESS of the sync at the start";
  }
  // The page of the start's sync, once the stream is quiet: the first page
  // may already show its sync record (stored when the sync began) while the
  // re-query after its SUCCESS is still to come, which a later step would
  // otherwise take for its own.
  static std::optional<Json> AwaitSyncedPage(testing::Stream& live) {
    std::optional<Json> synced;
    for (auto page = live.Next(); page; page = live.Next(synced ? std::chrono::seconds(5) : std::chrono::seconds(20)))
      if (!(*page)["data"]["cadRecordings"].is_null()) synced = page;
    return synced;
  }
};

}  // namespace olvaris::graphql::testing
