// From a SUCCESS publication to the cadRecordings events of 100 open
// subscriptions on 1,000,000 dispatches, each with a filter of its own
// (/0) or all on the page as it opens (/1): the server side of the live
// recordings page, through the executor (the WebSocket transport is not
// part of it), with the production database pool. The quiet time after
// SUCCESS is shortened to kQuiet here and taken off the figure, which is
// what comes on top of it; it is kept long enough for every subscription to
// hear the SUCCESS before the first asks again, as the real 2 s are.
// Reported per round: the wall time until the last of the 100 events was
// produced (less the quiet time), the statements sent, their summed
// time as the client saw it (waits for one of the pool's connections
// included) and, when the server preloads
// pg_stat_statements (bench/resolvers/run_bench.sh), their execution time
// on the server per statement (the database load).
//
// Needs OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD (scripts/lib.sh
// start_postgres). The data set is built once in the database
// "olvaris_bench_push" and reused by later runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/db/client.h"
#include "internal/db/pq.h"
#include "internal/db/testing/server.h"
#include "internal/graphql/model/exec.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/log/log.h"
#include "internal/pubsub/pubsub.h"

namespace {

using namespace olvaris;
using Clock = std::chrono::steady_clock;
using Json = utils::json::Json;

constexpr const char* kBenchDb = "olvaris_bench_push";
constexpr int kDispatches = 1000000;
constexpr int kSubscribers = 100;
constexpr std::chrono::milliseconds kQuiet{300};

bool Fail(const char* what, const utils::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  return false;
}

// The CAD manager as the resolvers see it, over the database client and an
// agent of its own; counts the statements and their time.
class BenchCad final : public graphql::cadManager {
 public:
  explicit BenchCad(std::shared_ptr<db::ClientImpl> db)
      : db_(std::move(db)), agent_(pubsub::NewAgent<cadsync::SyncStatus>()) {}

  template <class F>
  auto Timed(F f) {
    const auto t0 = Clock::now();
    auto r = f();
    busy_ += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    ++statements_;
    return r;
  }
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) override {
    return Timed([&] { return db_->GetCadRecordings(p); });
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) override {
    return Timed([&] { return db_->GetCadRecordingsCount(p); });
  }
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() override { return stavelin::Id{"page"}; }
  utils::Result<sqlc::CadSync> GetCadSync() override {
    return Timed([&] { return db_->GetCadSync(); });
  }
  cad::ConfigCad GetConfig() override { return {}; }
  utils::Result<std::vector<std::string>> GetOfficers() override {
    return Timed([&] { return db_->GetOfficers(); });
  }
  utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() override {
    return std::shared_ptr<cadsync::PubSubAgent>(agent_);
  }
  bool IsRunning() override { return true; }
  utils::Result<bool> Restart(const cad::ConfigCad&) override { return true; }
  utils::Error TriggerSync() override { return {}; }

  void Publish(const std::string& v) { agent_->Publish(cadsync::kSyncTopic, v); }
  std::int64_t Statements() const { return statements_; }
  std::int64_t BusyMicros() const { return busy_; }

 private:
  std::shared_ptr<db::ClientImpl> db_;
  std::shared_ptr<pubsub::AgentImpl<cadsync::SyncStatus>> agent_;
  std::atomic<std::int64_t> statements_{0};
  std::atomic<std::int64_t> busy_{0};
};

bool Exec(db::Conn& c, const std::string& sql, std::string* first = nullptr) {
  auto r = c.Exec(sql);
  if (!r) return Fail(sql.c_str(), r.error());
  if (first && (*r)->RowCount() > 0) *first = std::string((*r)->Text(0, 0));
  return true;
}

// 200 officers, 20 categories, one dispatch a minute back from 2026-01-01,
// one categorised event each. Set-based and with the secondary indexes and
// the foreign-key checks out of the way, then the indexes built once: row by
// row into a trigram index the load alone takes longer than the rounds.
bool Load(db::Conn& c) {
  std::fprintf(stderr, "loading %d dispatches...\n", kDispatches);
  const auto t0 = Clock::now();
  std::string indexes;
  if (!Exec(c,
            "SELECT coalesce(string_agg(pg_get_indexdef(i.indexrelid), '; '), '') FROM pg_index i "
            "JOIN pg_class t ON t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
            "WHERE n.nspname = 'cad' AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid)",
            &indexes))
    return false;
  std::string drops;
  if (!Exec(c,
            "SELECT coalesce(string_agg('DROP INDEX ' || i.indexrelid::regclass::text, '; '), '') FROM pg_index i "
            "JOIN pg_class t ON t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
            "WHERE n.nspname = 'cad' AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid)",
            &drops))
    return false;
  const std::string count = std::to_string(kDispatches);
  const std::string load = "BEGIN; " + drops + R"sql(;
    SET LOCAL session_replication_role = replica;
    TRUNCATE cad.failedcategorizedevents, cad.categorizedevents, cad.eventdispatches, cad.dispatches, cad.events,
             cad.sync RESTART IDENTITY;
    INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-01T00:00:00Z');
    INSERT INTO cad.dispatches (id, dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                                meta_data)
    SELECT g, 'N' || g, timestamptz '2026-01-01T00:00:00Z' - g * interval '1 minute',
           timestamptz '2026-01-01T00:30:00Z' - g * interval '1 minute', 'Officer ' || (g % 200), 'K-' || g,
           'Category ' || (g % 20), '{"officer":"Officer ' || (g % 200) || '","street":"' || (g % 991) || ' Quay"}'
    FROM generate_series(1, )sql" +
                           count + R"sql() g;
    SELECT setval('cad.dispatches_id_seq', )sql" +
                           count + R"sql();
    INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
    SELECT id, dispatch_time + interval '2 minutes', dispatch_time + interval '12 minutes', 'cam-' || (id % 200)
    FROM cad.dispatches;
    INSERT INTO cad.eventdispatches (dispatch_id, event_id) SELECT id, id FROM cad.dispatches;
    INSERT INTO cad.categorizedevents (event_id, category, sync_id) SELECT id, category, 1 FROM cad.dispatches;
    SET LOCAL maintenance_work_mem = '256MB';
    )sql" + indexes +
                           // The replica role kept the triggers that keep the count from firing.
                           "; SELECT cad.recordings_count_rebuild(); COMMIT;";
  if (!Exec(c, load) || !Exec(c, "VACUUM ANALYZE")) return false;
  std::fprintf(stderr, "loaded in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  return true;
}

std::unique_ptr<db::Conn> gStats;  // pg_stat_statements of the bench database, when the server loads it

std::shared_ptr<db::ClientImpl> Setup() {
  const auto adminFromEnv = db::testing::AdminFromEnv();
  if (!adminFromEnv) {
    std::fprintf(stderr, "OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres\n");
    return nullptr;
  }
  const db::Credentials& admin = *adminFromEnv;
  {
    auto params = db::MakeConnectParams(admin, "postgres");
    if (!params) return Fail("settings", params.error()), nullptr;
    auto c = db::Conn::Open(*params);
    if (!c) return Fail("connect", c.error()), nullptr;
    std::string has;
    if (!Exec(**c, std::string("SELECT count(*) FROM pg_database WHERE datname = '") + kBenchDb + "'", &has))
      return nullptr;
    if (has == "0" && !Exec(**c, std::string("CREATE DATABASE ") + kBenchDb)) return nullptr;
  }
  db::ClientOptions opts;
  opts.database = kBenchDb;
  auto client = db::NewClient(admin, opts);
  if (!client) return Fail("client", client.error()), nullptr;
  if (auto e = (*client)->CreateSchema()) return Fail("schema", e), nullptr;
  if (auto e = (*client)->Migrate()) return Fail("migrate", e), nullptr;
  auto params = db::MakeConnectParams(admin, kBenchDb);
  if (!params) return Fail("settings", params.error()), nullptr;
  auto c = db::Conn::Open(*params);
  if (!c) return Fail("connect", c.error()), nullptr;
  std::string n;
  if (!Exec(**c, "SELECT count(*) FROM cad.dispatches", &n)) return nullptr;
  if (std::atoll(n.c_str()) < kDispatches && !Load(**c)) return nullptr;
  std::string preloaded;
  if (Exec(**c,
           "SELECT count(*) FROM pg_settings WHERE name = 'shared_preload_libraries' AND "
           "setting LIKE '%pg_stat_statements%'",
           &preloaded) &&
      preloaded == "1" && Exec(**c, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements"))
    gStats = std::move(*c);
  else
    std::fprintf(stderr, "pg_stat_statements not loaded (OLVARIS_PG_PRELOAD=pg_stat_statements): client timing only\n");
  return *client;
}

// The server's own account of a round: per statement name, the calls and
// their summed execution time, from pg_stat_statements.
std::string ServerLoad(double& totalMs) {
  totalMs = 0;
  if (!gStats) return "";
  auto r = gStats->Exec(
      "SELECT substring(query from '-- name: (\\w+)') AS name, sum(calls), round(sum(total_exec_time)::numeric, 1) "
      "FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database()) "
      "AND query LIKE '-- name:%' GROUP BY 1 ORDER BY 3 DESC");
  if (!r) return Fail("pg_stat_statements", r.error()), "";
  std::string out;
  for (int i = 0; i < (*r)->RowCount(); ++i) {
    out += " " + std::string((*r)->Text(i, 0)) + " " + std::string((*r)->Text(i, 1)) + "x/" +
           std::string((*r)->Text(i, 2)) + "ms";
    totalMs += std::atof(std::string((*r)->Text(i, 2)).c_str());
  }
  return out;
}

void ResetServerLoad() {
  if (gStats) (void)gStats->Exec("SELECT pg_stat_statements_reset()");
}

// The filter of the page as it opens.
Json OpeningFilter() {
  return Json{{"dateFilter", Json::object()}, {"sortFilter", Json::object()}, {"officerNames", Json::array()}};
}

// The page's filters, varied over the subscribers: officers, a month,
// free text and every sort column.
Json Filter(int i) {
  static const char* columns[] = {"officer",        "dispatchId",   "caseNumber",   "category",
                                  "eventStartTime", "eventEndTime", "dispatchTime", "clearanceTime"};
  Json f{{"dateFilter", Json::object()},
         {"sortFilter", {{"columnId", columns[i % 8]}, {"direction", i % 2 ? "ascending" : "descending"}}},
         {"officerNames", Json::array()}};
  if (i % 3 == 0)
    f["officerNames"] = Json::array({"Officer " + std::to_string(i), "Officer " + std::to_string(i + 100)});
  if (i % 4 == 1) f["dateFilter"] = {{"start", "2025-11-01T00:00:00Z"}, {"end", "2025-12-01T00:00:00Z"}};
  if (i % 10 == 7) f["freeTextSearch"] = std::to_string(i) + " Quay";
  return f;
}

void BM_SuccessToHundredEvents(benchmark::State& state) {
  log::SetOutput(log::StderrWriter(), "error");
  auto db = Setup();
  if (!db) {
    state.SkipWithError("no database");
    return;
  }
  auto ownedCad = std::make_unique<BenchCad>(db);
  BenchCad* cad = ownedCad.get();  // the resolver's
  std::fprintf(stderr, "%d pooled connections\n", db->pool().GetStats().maxConns);
  graphql::ResolverOptions o;
  o.requeryDelay = kQuiet;
  const bool opening = state.range(0) == 1;
  auto root = std::make_shared<graphql::Resolver>(nullptr, nullptr, std::move(ownedCad), o);
  auto es = graphql::ExecutableSchema::New([root](gqlengine::Bindings& b) { graphql::BindRootFields(b, root); });
  if (!es.ok()) {
    state.SkipWithError(es.error().message().c_str());
    return;
  }
  const std::string query =
      "subscription($s: Int!, $f: CadRecordingsFilter!) { cadRecordings(skip: $s, take: 25, filter: $f) { sync { "
      "syncId lastFileUpdate } cadData { officers totalCount recordings { identifier eventId dispatchTime "
      "clearanceTime eventStartTime eventEndTime category officer dispatchId categorizedAt metaData cameraId "
      "caseNumber } } } }";

  std::mutex mu;
  std::condition_variable cv;
  int received = 0;
  auto ctx = gqlengine::Context().WithCancel();
  std::vector<std::thread> readers;
  // Each subscription queries its first page as soon as it starts.
  auto subscribeAll = [&] {
    for (int i = 0; i < kSubscribers; ++i) {
      const Json vars = opening ? Json{{"s", 0}, {"f", OpeningFilter()}} : Json{{"s", (i % 5) * 25}, {"f", Filter(i)}};
      auto p = (*es)->Engine().Prepare(gqlengine::Request{query, "", vars});
      if (!p.operation) {
        std::fprintf(stderr, "subscription: %s\n", p.errors.at(0).message.c_str());
        return false;
      }
      auto producer = (*es)->Exec(graphql::WithOperationContext(ctx, p.operation));
      readers.emplace_back([producer, ctx, &mu, &cv, &received] {
        while (auto r = producer(ctx)) {
          if (!r->errors.empty()) std::fprintf(stderr, "event error: %s\n", r->errors.front().message.c_str());
          std::lock_guard lk(mu);
          ++received;
          cv.notify_all();
        }
      });
    }
    return true;
  };
  auto waitFor = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(600), [&] { return received >= n; });
  };
  auto receivedNow = [&] {
    std::lock_guard lk(mu);
    return received;
  };
  // One line per round as it ends, so that a slow machine shows figures
  // before the whole run is over.
  std::int64_t statements = 0, busy = 0;
  double serverMs = 0;
  auto round = [&](const char* name, std::chrono::milliseconds quiet, auto start) {
    const int target = receivedNow() + kSubscribers;
    const auto s0 = cad->Statements();
    const auto b0 = cad->BusyMicros();
    ResetServerLoad();
    const auto t0 = Clock::now();
    if (!start() || !waitFor(target)) return -1.0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0 - quiet).count();
    double server = 0;
    const std::string perStatement = ServerLoad(server);
    std::fprintf(stderr,
                 "%s: %.0f ms to %d events; %lld statements, %.0f ms summed on the client, %.0f ms on the "
                 "server:%s\n",
                 name, wall * 1000, kSubscribers, static_cast<long long>(cad->Statements() - s0),
                 static_cast<double>(cad->BusyMicros() - b0) / 1000.0, server, perStatement.c_str());
    statements += cad->Statements() - s0;
    busy += cad->BusyMicros() - b0;
    serverMs += server;
    return wall;
  };
  // The first event of every subscription, queried at once.
  if (round("subscribe", std::chrono::milliseconds(0), subscribeAll) < 0) state.SkipWithError("first events missing");
  statements = busy = 0;
  serverMs = 0;
  for (auto _ : state) {
    const double wall = round("SUCCESS", kQuiet, [&] {
      cad->Publish("SUCCESS");
      return true;
    });
    if (wall < 0) {
      state.SkipWithError("events missing");
      break;
    }
    state.SetIterationTime(wall);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["statements_per_round"] = benchmark::Counter(static_cast<double>(statements) / n);
  state.counters["client_db_ms_per_round"] = benchmark::Counter(static_cast<double>(busy) / 1000.0 / n);
  state.counters["server_db_ms_per_round"] = benchmark::Counter(serverMs / n);
  ctx.Cancel();
  for (auto& t : readers) t.join();
}

// Each round may query a million rows a hundred times over: two rounds.
BENCHMARK(BM_SuccessToHundredEvents)
    ->ArgName("opening")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
