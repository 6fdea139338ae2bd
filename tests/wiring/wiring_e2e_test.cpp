// The service program as a black box, run in the console ("debug") against
// the simulated Stavelin server, a nats-server and PostgreSQL: what its
// start-up registers, a CAD file going the whole way, the orderly stop, and
// the start-up failures that end it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "internal/nats/test_broker.h"
#include "internal/simtest/sim_process.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

extern char** environ;

namespace olvaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using simtest::Json;

constexpr const char* kConnectionFileKey = "a5d897da-14be-4651-a3ea-714a691c9937";
constexpr const char* kSnapshotsKey = "7b66c271-c3c7-431d-ae48-999c4aa959cd";
constexpr const char* kCadRecordingsKey = "5c41311f-3aed-44b1-b5cb-18c15a9a49b8";
constexpr const char* kCadSettingsKey = "145ea10d-7e58-41bb-b16b-54709cd6a362";
constexpr const char* kServerKey = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server";
constexpr const char* kProtectedKey = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Protected";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The program started from its own copy, with its own environment.
class Program {
 public:
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Start(const std::string& path, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The inherited environment without the variables the program reads.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string name = kv.substr(0, kv.find('='));
      if (name.rfind("OLVARIS_", 0) == 0 && name.rfind("OLVARIS_TEST_", 0) != 0) continue;
      envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, av.data(), ev.data()), 0);
  }

  void Interrupt() { ::kill(pid_, SIGINT); }

  // The exit code (a signal counts as minus its number); nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    std::optional<int> code;
    Eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = 0;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

 private:
  pid_t pid_ = 0;
};

// One installation: the program beside its env.json, a data folder, a CAD
// drop folder and a registry store, all in a temporary folder.
class Installation {
 public:
  Installation() {
    fs::create_directories(inst_);
    fs::create_directories(data_);
    fs::create_directories(drop_);
    fs::copy_file(OLVARIS_PROGRAM, program_);
  }

  void WriteEnv(int basePort, int natsPort) {
    std::ofstream(inst_ + "/env.json") << Json{{"natsServerPort", std::to_string(natsPort)},
                                                {"stavelinComponentDataPath", data_},
                                                {"basePort", basePort},
                                                {"logLevel", "info"}}
                                               .dump();
  }
  // Empty values are left out of the store.
  void WriteRegistry(const std::string& certPath, const std::string& apiKey) {
    Json server = Json::object(), prot = Json::object();
    if (!certPath.empty()) server["ExternalApiPublicCertificatePath"] = {{"type", "REG_SZ"}, {"value", certPath}};
    if (!apiKey.empty()) prot["ExternalApiKey"] = {{"type", "REG_SZ"}, {"value", apiKey}};
    std::ofstream(registry()) << Json{{kServerKey, server}, {kProtectedKey, prot}}.dump();
  }
  void WriteCadConfig(bool enabled) {
    std::ofstream(data_ + "/CAD.json") << utils::json::Write(
        Json{{"path", drop_},
             {"fileName", "dispatch.csv"},
             {"cadMappings",
              {{"officerNameColumn", "Officer"},
               {"caseNumberColumn", "Case"},
               {"dispatchIdColumn", "Dispatch"},
               {"categoryColumn", "Category"},
               {"dispatchTimeColumn", "Dispatched"},
               {"clearanceTimeColumn", "Cleared"}}},
             {"csvDelimiter", ","},
             {"enabled", enabled},
             {"fileFormat", "csv"}},
        {1, false});
  }

  // The program's environment for a simulator: registry store and the
  // simulator's telemetry ingestion.
  std::map<std::string, std::string> EnvFor(const simtest::SimProcess& sim) const {
    return {{"OLVARIS_REGISTRY_FILE", registry()},
            {"OLVARIS_TELEMETRY_ENDPOINT", sim.BaseUrl()},
            {"OLVARIS_TELEMETRY_CA_FILE", sim.certPath()}};
  }

  std::vector<Json> Log() const {
    std::vector<Json> out;
    std::ifstream in(data_ + "/logs/olvaris-stavelin-component.log");
    std::string line;
    while (std::getline(in, line))
      if (auto j = utils::json::Parse(line)) out.push_back(*j);
    return out;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : Log())
      if (l.value("message", "").rfind(prefix, 0) == 0) ++n;
    return n;
  }
  bool WaitLog(const std::string& prefix, std::chrono::milliseconds limit = 20s) const {
    return Eventually([&] { return Count(prefix) > 0; }, limit);
  }
  void DumpLog() const {
    for (const auto& l : Log()) std::cerr << l.dump() << "\n";
  }

  const std::string& program() const { return program_; }
  const std::string& data() const { return data_; }
  const std::string& drop() const { return drop_; }
  std::string registry() const { return root_.File("registry.json"); }

 private:
  testutil::TempDir root_{"olvaris-wiring-"};
  std::string inst_ = root_.File("install"), data_ = root_.File("data"), drop_ = root_.File("drop");
  std::string program_ = inst_ + "/QuembraOlvaris";
};

// The pages the simulator lists now.
std::vector<stavelin::GetWebPage> ListedPages(const simtest::SimProcess& sim) {
  auto http = stavelin::NewHttpClient(sim.cert().get(), 5s);
  EXPECT_TRUE(http.ok());
  if (!http.ok()) return {};
  auto impl = stavelin::NewStavelin(sim.BaseUrl(), sim.apiKey(), *http, nullptr, "localhost:1");
  auto list = impl->GetWebPageList();
  EXPECT_TRUE(list.ok()) << list.error().message();
  return list.ok() ? *list : std::vector<stavelin::GetWebPage>{};
}

// Keys of the pages added, and ids of the pages updated and removed, in the journal.
struct PageCalls {
  std::vector<std::string> added, updated, removed;
};
PageCalls PageCallsOf(const simtest::SimProcess& sim) {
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

// Simple-protocol SQL as the PostgreSQL server's administrator.
class Sql {
 public:
  explicit Sql(const std::string& database) {
    const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                      user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~Sql() { PQfinish(conn_); }
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < PQntuples(r); ++i) {
      out.emplace_back();
      for (int k = 0; k < PQnfields(r); ++k) out.back().emplace_back(PQgetvalue(r, i, k));
    }
    PQclear(r);
    return out;
  }

 private:
  PGconn* conn_;
};

// The program connects to the component's fixed database name, so this is
// the one test on the shared server that uses it unprefixed.
void DropComponentDatabase() {
  Sql admin("postgres");
  admin.Query("DROP DATABASE IF EXISTS quembra_olvaris_cad WITH (FORCE)");
  admin.Query("DROP ROLE IF EXISTS quembra_olvaris");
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
    "cameras": [{"id": "cam-ann", "name": "Ann Carter", "recordedEvents": [
      {"id": 101, "start": "2026-01-10T08:10:00Z", "end": "2026-01-10T08:20:00Z"},
      {"id": 102, "start": "2026-01-10T09:30:00Z", "end": "2026-01-10T09:40:00Z"}]}]})");
  Json withPages = scenario;
  withPages["webPages"] = Json::array({ListedPage("old-connection-file", kConnectionFileKey),
                                       ListedPage("listed-settings", kCadSettingsKey)});
  simtest::SimProcess sim;
  simtest::SimOptions so;
  so.natsUrl = broker.Url();
  so.extraArgs = {"--pg-host",       Env("OLVARIS_TEST_PG_HOST"), "--pg-port",           Env("OLVARIS_TEST_PG_PORT"),
                  "--pg-admin-user", Env("OLVARIS_TEST_PG_USER"), "--pg-admin-password", Env("OLVARIS_TEST_PG_PASSWORD")};
  ASSERT_FALSE(sim.Start(withPages, so));

  Installation inst;
  inst.WriteEnv(sim.port() - 4, broker.Port());
  inst.WriteRegistry(sim.certPath(), sim.apiKey());
  inst.WriteCadConfig(true);
  Program program;
  program.Start(inst.program(), {"debug"}, inst.EnvFor(sim));
  ASSERT_TRUE(inst.WaitLog("started watching " + inst.drop())) << (inst.DumpLog(), "CAD did not start");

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
  std::ofstream(inst.drop() + "/dispatch.csv") << "Officer,Case,Dispatch,Category,Dispatched,Cleared\n"
                                                  "Ann Carter,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n";
  ASSERT_TRUE(inst.WaitLog("CAD file took")) << (inst.DumpLog(), "no sync");
  std::vector<Json> assigned;
  for (const auto& j : sim.Journal())
    if (j.value("subject", "") == "internal.recording.event.category") assigned.push_back(j["assignments"]);
  EXPECT_EQ(assigned, (std::vector<Json>{Json::parse(R"([{"eventId":101,"categories":{"Theft":"Add"}}])")}));
  {
    Sql db("quembra_olvaris_cad");
    EXPECT_EQ(db.Query("SELECT d.dispatch_number, e.event_id, e.category FROM cad.categorizedevents e JOIN "
                       "cad.eventdispatches l ON l.event_id = e.event_id JOIN cad.dispatches d ON d.id = l.dispatch_id"),
              (std::vector<std::vector<std::string>>{{"D1", "101", "Theft"}}));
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
  simtest::SimProcess sim;
  ASSERT_FALSE(sim.Start(withPages));

  Installation inst;
  inst.WriteEnv(sim.port() - 4, nats::testing::FreePort());  // no broker: CAD is off
  inst.WriteRegistry(sim.certPath(), sim.apiKey());
  auto env = inst.EnvFor(sim);
  env["OLVARIS_CONNECTION_FILE"] = "true";
  Program program;
  program.Start(inst.program(), {"debug"}, env);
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
    std::string fatal;             // the FATAL line's message
    std::string errorPart;         // part of its error text
    Json faults;                   // of the simulator
    bool certPath = true, apiKey = true;
    std::string badCertPath;       // registered instead of the simulator's certificate
    std::string snapshotsJson, cadJson;  // written to the data folder when set
    bool natsStarted = false;      // the NATS connect task ran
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
    simtest::SimProcess sim;
    ASSERT_FALSE(sim.Start(scenario));
    Installation inst;
    inst.WriteEnv(sim.port() - 4, nats::testing::FreePort());
    inst.WriteRegistry(c.certPath ? (c.badCertPath.empty() ? sim.certPath() : c.badCertPath) : "",
                       c.apiKey ? sim.apiKey() : "");
    if (!c.snapshotsJson.empty()) std::ofstream(inst.data() + "/snapshots.json") << c.snapshotsJson;
    if (!c.cadJson.empty()) std::ofstream(inst.data() + "/CAD.json") << c.cadJson;

    Program program;
    program.Start(inst.program(), {"debug"}, inst.EnvFor(sim));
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
