// The service program as a black box, run in the console ("debug") against
// the simulated Stavelin server, a nats-server and PostgreSQL: what its
// start-up registers, a CAD file going the whole way, the orderly stop, and
// the start-up failures that end it.
#include <set>

#include "internal/http/testing/support.h"
#include "internal/nats/testing/broker.h"
#include "internal/stavelin/stavelin_impl.h"
#include "tests/wiring/program.h"

namespace olvaris {
namespace {

using namespace e2e;

constexpr const char* kConnectionFileKey = "a5d897da-14be-4651-a3ea-714a691c9937";
constexpr const char* kSnapshotsKey = "7b66c271-c3c7-431d-ae48-999c4aa959cd";
constexpr const char* kCadRecordingsKey = "5c41311f-3aed-44b1-b5cb-18c15a9a49b8";
constexpr const char* kCadSettingsKey = "145ea10d-7e58-41bb-b16b-54709cd6a362";

// Keys of the pages added, and ids of the pages updated and removed, in the journal.
struct PageCalls {
  std::vector<std::string> added, updated, removed;
};
PageCalls PageCallsOf(const testutil::SimProcess& sim) {
  PageCalls c;
  for (const auto& j : sim.Calls()) {
    const std::string m = j.value("apiMethod", "");
    EXPECT_EQ(j.value("status", 0), 200) << j.dump();
    const Json& body = j["json"];
    if (m == "AddWebPage") c.added.push_back(body["addWebPageRequest"].value("key", ""));
    if (m == "UpdateWebPage") c.updated.push_back(body["updateWebPageRequest"]["webPageId"].value("id", ""));
    if (m == "RemoveWebPage") c.removed.push_back(body["removeWebPageRequest"]["webPageId"].value("id", ""));
  }
  return c;
}

Json ListedPage(const std::string& id, const std::string& key) {
  return Json{{"webPageId", {{"id", id}}}, {"key", key}, {"pluginId", "quembra_olvaris"}};
}

TEST(WiringE2E, PagesAtStartCadFileAndPagesRemovedAtStop) {
  if (Env("OLVARIS_TEST_PG_HOST").empty()) GTEST_SKIP() << "needs PostgreSQL (OLVARIS_TEST_PG_*)";
  if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
  DropComponentDatabase();

  // A broker of this test's own: the simulator on it provisions databases.
  nats::testing::TempDir brokerDir;
  nats::testing::TestBroker broker(brokerDir.Path());
  ASSERT_FALSE(broker.Start());

  // A connection-file page left from an earlier run, and the settings page
  // the server lists already.
  const Json scenario = Json::parse(R"({
    "telemetry": {"mayShareAnonymousData": true, "deploymentEnvironment": "Testing"},
    "users": [{"token": "tok-admin", "canManageSystem": true}],
    "cameras": [{"id": "cam-ann", "name": "Ann Carter", "recordedEvents": [
      {"id": 101, "start": "2026-01-10T08:10:00Z", "end": "2026-01-10T08:20:00Z"},
      {"id": 102, "start": "2026-01-10T09:30:00Z", "end": "2026-01-10T09:40:00Z"}]}]})");
  Json withPages = scenario;
  withPages["webPages"] = Json::array(
      {ListedPage("old-connection-file", kConnectionFileKey), ListedPage("listed-settings", kCadSettingsKey)});
  // The CAD manager's start asks for its database over NATS: the start is
  // held at its first page call until the program is connected.
  Json held = withPages;
  held["faults"] = Json{{"WebPageFacade/GetWebPageList", {{"hold", true}}}};
  testutil::SimProcess sim;
  testutil::SimOptions so;
  so.natsUrl = broker.Url();
  so.extraArgs = testutil::SimPostgresArgs();
  ASSERT_FALSE(sim.Start(held, so));

  Installation inst;
  inst.WriteEnv(sim.Port() - 4, broker.Port());
  inst.WriteRegistry(sim.CertPath(), sim.ApiKey());
  inst.WriteCadConfig(true);
  Program program;
  program.Start(inst.Program(), {"debug"}, inst.EnvFor(sim));
  ASSERT_TRUE(inst.WaitLog("Nats broker connected")) << (inst.DumpLog(), "NATS did not connect");
  ASSERT_FALSE(sim.Reload(withPages));
  ASSERT_TRUE(inst.WaitLog("started watching " + inst.Drop())) << (inst.DumpLog(), "CAD did not start");

  // Start: the stale connection-file page goes, the listed settings page is
  // updated, the others are added; the CAD manager updates its page again.
  PageCalls calls = PageCallsOf(sim);
  EXPECT_EQ(calls.removed, (std::vector<std::string>{"old-connection-file"}));
  EXPECT_EQ(calls.added, (std::vector<std::string>{kSnapshotsKey, kCadRecordingsKey}));
  ASSERT_EQ(calls.updated.size(), 2u);
  EXPECT_EQ(calls.updated[0], "listed-settings");
  std::set<std::string> keys;
  for (const auto& p : ListedPages(sim)) keys.insert(p.Info.Key);
  EXPECT_EQ(keys, (std::set<std::string>{kSnapshotsKey, kCadRecordingsKey, kCadSettingsKey}));
  // Telemetry is attached and reports the running component.
  EXPECT_TRUE(sim.WaitFor(
      [](const std::vector<Json>& journal) {
        for (const auto& j : journal)
          for (const auto& item : j.value("items", Json::array()))
            if (item.dump().find("ComponentRunning") != std::string::npos) return true;
        return false;
      },
      10s));

  // A dispatch file: the category reaches the server and the rows the database.
  std::ofstream(inst.Drop() + "/dispatch.csv") << "Officer,Case,Dispatch,Category,Dispatched,Cleared\n"
                                                  "Ann Carter,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n";
  ASSERT_TRUE(inst.WaitLog("CAD file took")) << (inst.DumpLog(), "no sync");
  std::vector<Json> assigned;
  for (const auto& j : sim.Journal())
    if (j.value("subject", "") == "internal.recording.event.category") assigned.push_back(j["assignments"]);
  EXPECT_EQ(assigned, (std::vector<Json>{Json::parse(R"([{"eventId":101,"categories":{"Theft":"Add"}}])")}));
  {
    Sql db("quembra_olvaris_cad");
    EXPECT_EQ(
        db.Query("SELECT d.dispatch_number, e.event_id, e.category FROM cad.categorizedevents e JOIN "
                 "cad.eventdispatches l ON l.event_id = e.event_id JOIN cad.dispatches d ON d.id = l.dispatch_id"),
        (std::vector<std::vector<std::string>>{{"D1", "101", "Theft"}}));
  }

  // The maintenance routes of the running service: a real folder starts CAD
  // again, clearing stops it and takes its page away.
  {
    http::testing::Client c(sim.Port() + 42);
    const Json body = {{"path", inst.Drop()}, {"filename", "dispatch.csv"}, {"delimiter", ","}, {"fileFormat", "csv"}};
    EXPECT_EQ(c.Get("/cad-set-config", "tok-admin", boost::beast::http::verb::post, body.dump()).result_int(), 200u);
    auto listed = [&] {
      std::set<std::string> keys;
      for (const auto& p : ListedPages(sim)) keys.insert(p.Info.Key);
      return keys.count(kCadRecordingsKey) == 1;
    };
    EXPECT_TRUE(listed());
    EXPECT_EQ(c.Get("/cad-clear-config", "tok-admin").result_int(), 200u);
    EXPECT_FALSE(listed());
    auto got = Json::parse(c.Get("/cad-get-config", "tok-admin").body());
    EXPECT_EQ(got["enabled"], false);
    EXPECT_EQ(got["csvDelimiter"], ",");
  }

  // Stop: every page this run registered goes, and the program ends with 0.
  sim.ClearJournal();
  program.Interrupt();
  auto code = program.WaitExit(20s);
  ASSERT_TRUE(code) << "did not stop";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(ListedPages(sim).empty());
  EXPECT_EQ(inst.Count(""), static_cast<int>(inst.Log().size()));  // every line is JSON
  for (const auto& l : inst.Log()) EXPECT_NE(l.value("level", ""), "ERROR") << l.dump();

  DropComponentDatabase();
}

TEST(WiringE2E, CadDisabledToggleOnAndStopDuringStart) {
  // The CAD recordings page left from a run with CAD on goes; the toggle
  // adds the connection-file page. The slow page list keeps the start busy
  // while the stop arrives, which then waits for the start to finish.
  const Json scenario = Json::parse(R"({"faults": {"WebPageFacade/GetWebPageList": {"delayMs": 1500, "times": 1}}})");
  Json withPages = scenario;
  withPages["webPages"] = Json::array({ListedPage("old-cad", kCadRecordingsKey)});
  testutil::SimProcess sim;
  ASSERT_FALSE(sim.Start(withPages));

  Installation inst;
  inst.WriteEnv(sim.Port() - 4, nats::testing::FreePort());  // no broker: CAD is off
  inst.WriteRegistry(sim.CertPath(), sim.ApiKey());
  auto env = inst.EnvFor(sim);
  env["OLVARIS_CONNECTION_FILE"] = "true";
  Program program;
  program.Start(inst.Program(), {"debug"}, env);
  // The NATS connect task starts right before the pages are offered.
  ASSERT_TRUE(inst.WaitLog("Connecting without authentication to Nats broker")) << (inst.DumpLog(), "");
  program.Interrupt();
  auto code = program.WaitExit(20s);
  ASSERT_TRUE(code) << "did not stop";
  EXPECT_EQ(*code, 0);

  PageCalls calls = PageCallsOf(sim);
  EXPECT_EQ(calls.added, (std::vector<std::string>{kConnectionFileKey, kSnapshotsKey, kCadSettingsKey}));
  EXPECT_TRUE(calls.updated.empty());
  ASSERT_EQ(calls.removed.size(), 4u);
  EXPECT_EQ(calls.removed[0], "old-cad");
  EXPECT_TRUE(ListedPages(sim).empty());
  EXPECT_EQ(inst.Count("unable to start cad manager: enabled false"), 1);
  // A default CAD.json and snapshots.json were written.
  EXPECT_TRUE(fs::exists(inst.data() + "/CAD.json"));
  EXPECT_TRUE(fs::exists(inst.data() + "/snapshots.json"));
}

TEST(WiringE2E, StartUpFailuresAreFatal) {
  struct Case {
    std::string name;
    std::string fatal;      // the FATAL line's message
    std::string errorPart;  // part of its error text
    Json faults;            // of the simulator
    bool certPath = true, apiKey = true;
    std::string badCertPath;             // registered instead of the simulator's certificate
    std::string snapshotsJson, cadJson;  // written to the data folder when set
    bool natsStarted = false;            // the NATS connect task ran
  };
  const Case cases[] = {
      {"no certificate path", "failed to read external api certificate path", "cannot find", {}, false},
      {"certificate file missing", "failed to load stavelin api certificate", "", {}, true, true, "/nonexistent.pem"},
      {"no api key", "failed to read api key", "cannot find", {}, true, false},
      {"snapshots.json broken", "Failed to load configuration for snapshots", "", {}, true, true, "", "{not json"},
      {"CAD.json broken", "failed to load cad config", "failed to load config", {}, true, true, "", "", "[1,2"},
      {"pages refused", "Unable to register webpages for the component", "500",
       Json{{"WebPageFacade/GetWebPageList", {{"status", 500}, {"body", "down"}}}}, true, true, "", "", "", true},
      {"telemetry settings refused", "failed to set up azure client for telemetry", "503",
       Json{{"TelemetryFacade/GetServerTelemetrySettings", {{"status", 503}, {"body", "later"}}}}, true, true, "", "",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json scenario = Json{{"telemetry", {{"mayShareAnonymousData", true}}}};
    if (!c.faults.is_null()) scenario["faults"] = c.faults;
    testutil::SimProcess sim;
    ASSERT_FALSE(sim.Start(scenario));
    Installation inst;
    inst.WriteEnv(sim.Port() - 4, nats::testing::FreePort());
    inst.WriteRegistry(c.certPath ? (c.badCertPath.empty() ? sim.CertPath() : c.badCertPath) : "",
                       c.apiKey ? sim.ApiKey() : "");
    if (!c.snapshotsJson.empty()) std::ofstream(inst.data() + "/snapshots.json") << c.snapshotsJson;
    if (!c.cadJson.empty()) std::ofstream(inst.data() + "/CAD.json") << c.cadJson;

    Program program;
    program.Start(inst.Program(), {"debug"}, inst.EnvFor(sim));
    auto code = program.WaitExit(20s);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 1);
    auto log = inst.Log();
    ASSERT_FALSE(log.empty());
    const Json& last = log.back();
    EXPECT_EQ(last.value("level", ""), "FATAL") << last.dump();
    EXPECT_EQ(last.value("message", ""), c.fatal) << last.dump();
    EXPECT_NE(last["error"].value("message", "").find(c.errorPart), std::string::npos) << last.dump();
    EXPECT_EQ(inst.Count("Connecting without authentication to Nats broker") > 0, c.natsStarted);
    // No crash item: the telemetry client is attached only after these steps.
    for (const auto& j : sim.Journal()) EXPECT_NE(j.value("kind", ""), "telemetry") << j.dump();
  }
}

}  // namespace
}  // namespace olvaris
