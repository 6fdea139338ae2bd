// One sync of a 100,000-dispatch CSV file, from the file in the folder to
// SUCCESS: 1,000 officers with cameras and recorded events in the simulated
// Stavelin server, the component's database on a real PostgreSQL server and
// the category requests over a real nats-server. The quiet time of the
// watcher is left out (the sync is started by hand).
//
// Needs OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD (scripts/lib.sh
// start_postgres) and nats-server on the PATH.
//
// Two runs side by side, both storing each matched batch in one
// transaction with one statement per kind of row: "before" asks for the
// recorded events of one dispatch at a time, "after" has the matcher's bound
// of requests in flight at once. After each sync, the COPY anchor copies the
// rows the sync stored (every table of the schema) with COPY, in one
// transaction, into a fresh database that the project's migrations built,
// on the same server: copy_dispatches_per_s and vs_copy compare the sync
// with it. The CPU seconds of the service side (this process) and of the
// simulator during the sync come beside it. Run it against a server with fsync and synchronous_commit on, as
// in production (OLVARIS_PG_FSYNC=on for scripts/lib.sh start_postgres); the
// label shows both settings.
//
// "after_without_count_triggers" is "after" on a schema without the
// statement triggers that keep the recordings count (its anchor drops them
// too), for what keeping the count costs a sync.
//
// Besides the rate it reports where the matcher's time went: the
// recorded-events calls over HTTPS (summed over the calls, which overlap in
// "after"), the category requests over NATS and the database statements
// (each summed on the matcher task), and the parse alone.
#include <benchmark/benchmark.h>
#include <stdexcept>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/cadsync/manager.h"
#include "internal/db/testing/server.h"
#include "internal/log/log.h"
#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"

namespace {

using namespace olvaris;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testutil::Json;

int gOfficers = 1000;  // OLVARIS_BENCH_OFFICERS overrides
// OLVARIS_BENCH_DISPATCHES overrides the count for a quick look.
int gDispatches = 100000;
constexpr int kEventsPerCamera = 5;
const char* const kCategories[] = {"Theft", "Assault", "Traffic", "Noise", "Welfare"};

using testutil::Env;

std::string Hhmm(int minutes) {
  char b[32];
  std::snprintf(b, sizeof b, "2026-01-10T%02d:%02d:00Z", minutes / 60, minutes % 60);
  return b;
}

struct Timer {
  std::atomic<std::int64_t> ns{0}, calls{0};
  template <class F>
  auto Time(F&& f) {
    const auto t0 = Clock::now();
    auto r = f();
    ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++calls;
    return r;
  }
  double Seconds() const { return ns.load() / 1e9; }
};

class TimedStavelin : public cadsync::stavelinClient {
 public:
  explicit TimedStavelin(std::unique_ptr<cadsync::stavelinClient> in) : in_(std::move(in)) {}
  Timer recorded, assign;

  utils::Result<stavelin::AssignEventCategoryReplyV1> AssignEventCategory(
      const std::vector<stavelin::EventCategoryV1>& c) override {
    return assign.Time([&] { return in_->AssignEventCategory(c); });
  }
  utils::Error CreateDatabase(const std::string& n) override { return in_->CreateDatabase(n); }
  utils::Result<std::vector<stavelin::Camera>> GetCameras() override { return in_->GetCameras(); }
  utils::Result<stavelin::GetUserDataReplyV1> GetDatabaseUserData() override { return in_->GetDatabaseUserData(); }
  utils::Result<stavelin::GetRecordedEventsResponse> GetRecordedEvents(const std::string& id, const utils::Time& a,
                                                                       const utils::Time& b) override {
    return recorded.Time([&] { return in_->GetRecordedEvents(id, a, b); });
  }
  utils::Result<std::vector<stavelin::GetWebPage>> GetWebPageList() override { return in_->GetWebPageList(); }
  utils::Error RegisterWebPages(const std::vector<stavelin::WebPage>& p) override { return in_->RegisterWebPages(p); }

 private:
  std::unique_ptr<cadsync::stavelinClient> in_;
};

// The client with its stores timed; the batch stores go to the client,
// which sends them together.
class TimedDb : public cadsync::dbClient {
 public:
  explicit TimedDb(std::shared_ptr<cadsync::dbClient> in) : in_(std::move(in)) {}
  Timer stores;
  std::atomic<std::int64_t> rows{0};

 private:
  template <class F>
  auto Single(F&& f) {
    ++rows;
    return stores.Time(f);
  }
  template <class F>
  auto Batch(std::size_t n, F&& batched) {
    rows += static_cast<std::int64_t>(n);
    return stores.Time(batched);
  }

 public:
  std::vector<utils::Result<std::int64_t>> StoreDispatches(const std::vector<const sqlc::CadDispatch*>& r) override {
    return Batch(r.size(), [&] { return in_->StoreDispatches(r); });
  }
  std::vector<utils::Result<std::int64_t>> StoreCadEvents(const std::vector<const sqlc::CadEvent*>& r) override {
    return Batch(r.size(), [&] { return in_->StoreCadEvents(r); });
  }
  std::vector<utils::Error> StoreEventDispatches(const std::vector<sqlc::CreateEventDispatchParams>& r) override {
    return Batch(r.size(), [&] { return in_->StoreEventDispatches(r); });
  }
  db::MatchedOutcome StoreMatched(const std::vector<db::MatchedDispatch>& b) override {
    std::size_t n = b.size();
    for (const auto& m : b) n += 2 * m.events->size();  // events and links
    return Batch(n, [&] { return in_->StoreMatched(b); });
  }
  std::vector<utils::Error> StoreCategorizedEvents(const std::vector<sqlc::CreateCategorizedEventParams>& r) override {
    return Batch(r.size(), [&] { return in_->StoreCategorizedEvents(r); });
  }

  void Close() override { in_->Close(); }
  utils::Error CreateSchema() override { return in_->CreateSchema(); }
  utils::Error Migrate() override { return in_->Migrate(); }
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) override {
    return in_->GetCadRecordings(p);
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) override {
    return in_->GetCadRecordingsCount(p);
  }
  utils::Result<sqlc::CadSync> GetCadSync() override { return in_->GetCadSync(); }
  utils::Result<std::vector<std::string>> GetOfficers() override { return in_->GetOfficers(); }
  utils::Result<std::int64_t> StoreCadEvent(const sqlc::CadEvent& e) override {
    return Single([&] { return in_->StoreCadEvent(e); });
  }
  utils::Error StoreCategorizedEvent(std::int64_t id, std::optional<std::int64_t> s, const std::string& c) override {
    return Single([&] { return in_->StoreCategorizedEvent(id, s, c); });
  }
  utils::Result<std::int64_t> StoreDispatch(const sqlc::CadDispatch& d) override {
    return Single([&] { return in_->StoreDispatch(d); });
  }
  utils::Error StoreEventDispatch(std::int64_t d, std::int64_t e) override {
    return Single([&] { return in_->StoreEventDispatch(d, e); });
  }
  utils::Error StoreFailedCategorizedEvent(std::int64_t id, std::optional<std::int64_t> s,
                                           const db::AssignError& err) override {
    return Single([&] { return in_->StoreFailedCategorizedEvent(id, s, err); });
  }
  utils::Result<std::int64_t> StoreSync(const utils::Time& t) override { return in_->StoreSync(t); }
  utils::Error FinishSync(std::int64_t id) override { return in_->FinishSync(id); }
  utils::Result<sqlc::SyncResumeState> GetSyncResumeState() override { return in_->GetSyncResumeState(); }

 private:
  std::shared_ptr<cadsync::dbClient> in_;
};

Json Scenario() {
  Json cams = Json::array();
  for (int k = 0; k < gOfficers; ++k) {
    char id[32], name[32];
    std::snprintf(id, sizeof id, "cam-%04d", k);
    std::snprintf(name, sizeof name, "Officer %04d", k);
    Json events = Json::array();
    // Five recorded events of four hours each: every dispatch window of the
    // day falls into one of them.
    for (int m = 0; m < kEventsPerCamera; ++m)
      events.push_back(
          Json{{"id", 1 + k * kEventsPerCamera + m}, {"start", Hhmm(m * 240)}, {"end", Hhmm(m * 240 + 239)}});
    cams.push_back(Json{{"id", id}, {"name", name}, {"recordedEvents", events}});
  }
  return Json{{"cameras", cams}};
}

// The same rows as XML, one incident per dispatch, as a CAD system that
// writes each call on its own does.
std::string WriteXml(const std::string& path, int dispatches) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Incidents>\n";
  for (int i = 0; i < dispatches; ++i) {
    const int officer = i % gOfficers, slot = i / gOfficers;
    char line[400];
    std::snprintf(line, sizeof line,
                  "<Incident><Number>D%06d</Number><Category>%s</Category><Case>C-%d</Case><Unit><Officer>Officer "
                  "%04d</Officer><Dispatched>%s</Dispatched><Cleared>%s</Cleared></Unit></Incident>\n",
                  i, kCategories[i % 5], i, officer, Hhmm(slot * 10).c_str(), Hhmm(slot * 10 + 8).c_str());
    out << line;
  }
  out << "</Incidents>\n";
  return path;
}

std::string WriteCsv(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "Officer,Case,Dispatch,Category,Dispatched,Cleared\n";
  for (int i = 0; i < gDispatches; ++i) {
    const int officer = i % gOfficers, slot = i / gOfficers;  // 100 dispatches per officer, 10 min apart
    char line[200];
    std::snprintf(line, sizeof line, "Officer %04d,C-%d,D%06d,%s,%s,%s\n", officer, i, i, kCategories[i % 5],
                  Hhmm(slot * 10).c_str(), Hhmm(slot * 10 + 8).c_str());
    out << line;
  }
  return path;
}

void DropDatabase(const std::string& prefix) {
  const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                    user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), "postgres", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQclear(PQexec(c, ("DROP DATABASE IF EXISTS \"" + prefix + "quembra_olvaris_cad\" WITH (FORCE)").c_str()));
  PQclear(PQexec(c, ("DROP ROLE IF EXISTS \"" + prefix + "quembra_olvaris\"").c_str()));
  PQfinish(c);
}

// The server's durability settings, which decide what a commit costs.
std::string ServerSettings() {
  const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                    user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), "postgres", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  std::string out;
  for (const char* name : {"fsync", "synchronous_commit"}) {
    PGresult* r = PQexec(c, (std::string("SHOW ") + name).c_str());
    out += std::string(out.empty() ? "" : " ") + name + "=" +
           (PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "?");
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

PGconn* Connect(const std::string& dbname) {
  const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                    user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), dbname.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

void Exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const auto s = PQresultStatus(r);
  const std::string err = PQresultErrorMessage(r);
  PQclear(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + err);
}

// The tables in an order their foreign keys allow.
const char* const kTables[] = {
    "sync", "dispatches", "events", "eventdispatches", "categorizedevents", "failedcategorizedevents"};

// The statement triggers that keep the recordings count, by table.
const std::pair<const char*, const char*> kCountTriggers[] = {
    {"eventdispatches", "recordings_count_insert"},   {"eventdispatches", "recordings_count_delete"},
    {"eventdispatches", "recordings_count_update"},   {"eventdispatches", "recordings_count_truncate"},
    {"categorizedevents", "recordings_count_insert"}, {"categorizedevents", "recordings_count_delete"},
    {"categorizedevents", "recordings_count_update"}, {"categorizedevents", "recordings_count_truncate"},
    {"dispatches", "recordings_count_update"},
};
void DropCountTriggers(const std::string& database) {
  PGconn* c = Connect(database);
  for (const auto& [table, trigger] : kCountTriggers)
    Exec(c, std::string("DROP TRIGGER ") + trigger + " ON cad." + table);
  PQfinish(c);
}

// Seconds for copying what the sync stored in `from` into a fresh database
// with COPY: one transaction, committed under the server's settings.
double CopyAnchorSeconds(const std::string& from, const std::string& anchor, bool countTriggers) {
  std::vector<std::string> data;
  {
    PGconn* src = Connect(from);
    for (const char* t : kTables) {
      PGresult* r = PQexec(src, ("COPY cad." + std::string(t) + " TO STDOUT").c_str());
      if (PQresultStatus(r) != PGRES_COPY_OUT) throw std::runtime_error(PQerrorMessage(src));
      PQclear(r);
      std::string rows;
      char* buf = nullptr;
      int n;
      while ((n = PQgetCopyData(src, &buf, 0)) > 0) {
        rows.append(buf, static_cast<std::size_t>(n));
        PQfreemem(buf);
      }
      PQclear(PQgetResult(src));
      data.push_back(std::move(rows));
    }
    PQfinish(src);
  }
  PGconn* admin = Connect("postgres");
  Exec(admin, "DROP DATABASE IF EXISTS \"" + anchor + "\" WITH (FORCE)");
  Exec(admin, "CREATE DATABASE \"" + anchor + "\"");
  {
    auto creds = db::testing::AdminFromEnv();
    db::ClientOptions opts;
    opts.database = anchor;
    auto c = db::NewClient(*creds, opts);
    if (!c.ok()) throw std::runtime_error(c.error().message());
    if (auto e = (*c)->CreateSchema()) throw std::runtime_error(e.message());
    if (auto e = (*c)->Migrate()) throw std::runtime_error(e.message());
    (*c)->Close();
  }
  if (!countTriggers) DropCountTriggers(anchor);
  PGconn* dst = Connect(anchor);
  const auto t0 = Clock::now();
  Exec(dst, "BEGIN");
  for (std::size_t i = 0; i < std::size(kTables); ++i) {
    PGresult* r = PQexec(dst, ("COPY cad." + std::string(kTables[i]) + " FROM STDIN").c_str());
    if (PQresultStatus(r) != PGRES_COPY_IN) throw std::runtime_error(PQerrorMessage(dst));
    PQclear(r);
    if (PQputCopyData(dst, data[i].data(), static_cast<int>(data[i].size())) != 1 || PQputCopyEnd(dst, nullptr) != 1)
      throw std::runtime_error(PQerrorMessage(dst));
    r = PQgetResult(dst);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(dst));
  }
  Exec(dst, "COMMIT");
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  PQfinish(dst);
  Exec(admin, "DROP DATABASE IF EXISTS \"" + anchor + "\" WITH (FORCE)");
  PQfinish(admin);
  return seconds;
}

// CPU seconds (user and system) of this process, and of another one.
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double CpuSecondsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = stat.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {  // fields 14 and 15: utime, stime in clock ticks
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// inFlight: the recorded-events requests the matcher runs at once; xml:
// the rows as XML incidents (OLVARIS_BENCH_XML_DISPATCHES of them, 20,000
// unless set), each matched, stored and categorised on its own;
// countTriggers: the schema keeps the recordings count.
void BM_SyncCsv100k(benchmark::State& state, std::size_t inFlight, bool xml, bool countTriggers = true) {
  if (const std::string n = Env("OLVARIS_BENCH_DISPATCHES"); !n.empty()) gDispatches = std::atoi(n.c_str());
  int dispatches = gDispatches;
  if (xml) {
    const std::string n = Env("OLVARIS_BENCH_XML_DISPATCHES");
    dispatches = std::min(gDispatches, n.empty() ? 20000 : std::atoi(n.c_str()));
  }
  if (const std::string n = Env("OLVARIS_BENCH_OFFICERS"); !n.empty()) gOfficers = std::atoi(n.c_str());
  if (Env("OLVARIS_TEST_PG_HOST").empty()) {
    state.SkipWithError("OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres");
    return;
  }
  // Info lines of every statement would be measured too: errors only.
  log::SetOutput(log::StderrWriter(), "error");

  nats::testing::TempDir dir;
  nats::testing::TestBroker broker(dir.Path());
  if (auto e = broker.Start()) {
    state.SkipWithError(e.message().c_str());
    return;
  }
  const std::string prefix = "bench" + std::to_string(::getpid()) + "_" + std::to_string(inFlight) + (xml ? "x" : "") +
                             (countTriggers ? "" : "n") + "_";
  testutil::SimProcess sim;
  testutil::SimOptions so;
  so.natsUrl = broker.Url();
  so.extraArgs = testutil::SimPostgresArgs(prefix);
  if (auto e = sim.Start(Scenario(), so)) {
    state.SkipWithError(e.message().c_str());
    return;
  }
  nats::Client natsClient;
  natsClient.Connect(broker.Url(), "", "", "");
  stavelin::NatsClientRequester requester(natsClient);
  auto http = stavelin::NewHttpClient(sim.Certificate().get(), 60s);
  auto impl = stavelin::NewStavelin(sim.BaseUrl(), sim.ApiKey(), *http, &requester, "localhost:29246");
  TimedStavelin client(stavelincomponent::NewStavelinClient<cadsync::stavelinClient>(*impl));

  const std::string folder = dir.Path() + "/drop";
  std::filesystem::create_directories(folder);
  // Written aside, moved in once the manager runs: a file there at the start
  // would be synced at once.
  const std::string file =
      xml ? WriteXml(dir.Path() + "/calls.xml", dispatches) : WriteCsv(dir.Path() + "/dispatch.csv");

  cad::ConfigCad config;
  config.CADPath = folder;
  config.Enabled = true;
  if (xml) {
    config.FileFormat = "xml";
    config.CadMappings = {"Incidents>Incident>Unit>Officer",    "Incidents>Incident>Case",
                          "Incidents>Incident>Number",          "Incidents>Incident>Category",
                          "Incidents>Incident>Unit>Dispatched", "Incidents>Incident>Unit>Cleared"};
  } else {
    config.CADFileName = "dispatch.csv";
    config.FileFormat = "csv";
    config.CsvDelimiter = ",";
    config.CadMappings = {"Officer", "Case", "Dispatch", "Category", "Dispatched", "Cleared"};
  }

  // The parse alone, for the breakdown.
  double parseSeconds = 0;
  {
    cad::ParserImpl parser(config);
    cad::BatchQueue q(cad::kBatchQueueCapacity);
    std::thread drain([&] {
      while (q.Receive()) {
      }
    });
    const auto t0 = Clock::now();
    if (auto e = parser.parseFileUpdate(file, q)) throw std::runtime_error(e.message());
    parseSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    drain.join();
  }

  std::shared_ptr<TimedDb> timedDb;
  cadsync::ManagerOptions mo;
  mo.recordedEventsInFlight = inFlight;
  mo.watcher.debounceDelay = std::chrono::hours(1);  // the sync is started by hand
  mo.newClient = [&](const stavelin::GetUserDataReplyV1& reply) -> utils::Result<std::shared_ptr<cadsync::dbClient>> {
    db::ClientOptions opts;
    opts.database = prefix + "quembra_olvaris_cad";
    auto c = db::NewClient(db::CredentialsFrom(reply), opts);
    if (!c.ok()) return c.error();
    timedDb = std::make_shared<TimedDb>(*c);
    return std::shared_ptr<cadsync::dbClient>(timedDb);
  };
  cadsync::Manager manager(client, mo);
  manager.Start(config);
  if (!manager.IsRunning()) {
    state.SkipWithError("the CAD manager did not start");
    DropDatabase(prefix);
    return;
  }
  if (!countTriggers) DropCountTriggers(prefix + "quembra_olvaris_cad");
  auto sub = (*manager.GetSyncAgent())->Subscribe(cadsync::kSyncTopic);
  const std::string dropped = folder + "/" + std::filesystem::path(file).filename().string();
  std::filesystem::rename(file, dropped);

  double seconds = 0, ownCpu = 0, simCpu = 0;
  std::string outcome;
  for (auto _ : state) {
    const double own0 = OwnCpuSeconds(), sim0 = CpuSecondsOf(sim.Pid());
    const auto t0 = Clock::now();
    if (auto e = manager.TriggerSync()) {
      state.SkipWithError(e.message().c_str());
      break;
    }
    cadsync::SyncStatus s;
    while (sub->ReceiveFor(s, 600s) == utils::RecvStatus::Value && s == "PROCESSING") {
    }
    outcome = s;
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ownCpu = OwnCpuSeconds() - own0;
    simCpu = CpuSecondsOf(sim.Pid()) - sim0;
    state.SetIterationTime(seconds);
  }
  if (outcome != "SUCCESS") state.SkipWithError(("sync ended with " + outcome).c_str());

  state.counters["dispatches_per_s"] = dispatches / seconds;
  state.counters["total_s"] = seconds;
  state.counters["recorded_events_https_s"] = client.recorded.Seconds();
  state.counters["recorded_events_calls"] = static_cast<double>(client.recorded.calls.load());
  state.counters["category_nats_s"] = client.assign.Seconds();
  state.counters["category_requests"] = static_cast<double>(client.assign.calls.load());
  state.counters["db_statements_s"] = timedDb ? timedDb->stores.Seconds() : 0;
  state.counters["db_statements"] = timedDb ? static_cast<double>(timedDb->rows.load()) : 0;
  state.counters["db_calls"] = timedDb ? static_cast<double>(timedDb->stores.calls.load()) : 0;
  state.counters["service_cpu_s"] = ownCpu;
  state.counters["simulator_cpu_s"] = simCpu;
  state.SetLabel(ServerSettings());
  if (outcome == "SUCCESS") {
    const double copySeconds = CopyAnchorSeconds(prefix + "quembra_olvaris_cad", prefix + "copy_anchor", countTriggers);
    state.counters["copy_s"] = copySeconds;
    state.counters["copy_dispatches_per_s"] = dispatches / copySeconds;
    state.counters["vs_copy"] = copySeconds / seconds;
  }
  state.counters["parse_alone_s"] = parseSeconds;
  manager.Stop();
  DropDatabase(prefix);
}

BENCHMARK_CAPTURE(BM_SyncCsv100k, before, 1, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SyncCsv100k, after, cadsync::kRecordedEventsInFlight, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SyncCsv100k, after_without_count_triggers, cadsync::kRecordedEventsInFlight, false, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SyncCsv100k, xml_per_incident, cadsync::kRecordedEventsInFlight, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
