// From a SUCCESS publication to the cadRecordings events of 100 open
// subscriptions, each with a filter of its own, on 1,000,000 dispatches:
// the server side of the live recordings page, through the executor (the
// WebSocket transport is not part of it), with the production database
// pool. The 2 s quiet time after SUCCESS is set to 0 here, so the figure is
// what comes on top of it. Reported per round: the wall time until the
// last of the 100 events was produced, the statements sent and their summed
// time (the database load).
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
#include "internal/graphql/exec.h"
#include "internal/graphql/resolver.h"
#include "internal/log/log.h"
#include "internal/pubsub/pubsub.h"

namespace {

using namespace olvaris;
using Clock = std::chrono::steady_clock;
using Json = utils::json::Json;

constexpr const char* kBenchDb = "olvaris_bench_push";
constexpr int kDispatches = 1000000;
constexpr int kSubscribers = 100;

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
  std::int64_t statements() const { return statements_; }
  std::int64_t busyMicros() const { return busy_; }

 private:
  std::shared_ptr<db::ClientImpl> db_;
  std::shared_ptr<pubsub::AgentImpl<cadsync::SyncStatus>> agent_;
  std::atomic<std::int64_t> statements_{0};
  std::atomic<std::int64_t> busy_{0};
};

std::shared_ptr<db::ClientImpl> Setup() {
  const char* host = std::getenv("OLVARIS_TEST_PG_HOST");
  const char* port = std::getenv("OLVARIS_TEST_PG_PORT");
  const char* user = std::getenv("OLVARIS_TEST_PG_USER");
  const char* pw = std::getenv("OLVARIS_TEST_PG_PASSWORD");
  if (!host || !port || !user || !pw) {
    std::fprintf(stderr, "OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres\n");
    return nullptr;
  }
  db::Credentials admin{host, std::atoll(port), user, pw};
  {
    auto params = db::MakeConnectParams(admin, "postgres");
    if (!params) return Fail("settings", params.error()), nullptr;
    auto c = db::Conn::Open(*params);
    if (!c) return Fail("connect", c.error()), nullptr;
    auto has = (*c)->Exec(std::string("SELECT 1 FROM pg_database WHERE datname = '") + kBenchDb + "'");
    if (!has) return Fail("list databases", has.error()), nullptr;
    if ((*has)->RowCount() == 0) {
      auto made = (*c)->Exec(std::string("CREATE DATABASE ") + kBenchDb);
      if (!made) return Fail("create database", made.error()), nullptr;
    }
  }
  db::ClientOptions opts;
  opts.database = kBenchDb;
  auto client = db::NewClient(admin, opts);
  if (!client) return Fail("client", client.error()), nullptr;
  if (auto e = (*client)->CreateSchema()) return Fail("schema", e), nullptr;
  if (auto e = (*client)->Migrate()) return Fail("migrate", e), nullptr;
  auto lease = (*client)->pool().Acquire();
  if (!lease) return Fail("acquire", lease.error()), nullptr;
  auto n = (**lease).Exec("SELECT count(*) FROM cad.dispatches");
  if (!n) return Fail("count", n.error()), nullptr;
  if (std::atoi(std::string((*n)->Text(0, 0)).c_str()) < kDispatches) {
    std::fprintf(stderr, "loading %d dispatches...\n", kDispatches);
    // 200 officers, 20 categories, one dispatch a minute back from
    // 2026-01-01, one categorised event each.
    const std::string count = std::to_string(kDispatches);
    const std::string load = R"sql(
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
      ANALYZE;
    )sql";
    auto r = (**lease).Exec(load);
    if (!r) return Fail("load", r.error()), nullptr;
  }
  return *client;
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
  auto cad = std::make_shared<BenchCad>(db);
  graphql::ResolverOptions o;
  o.requeryDelay = std::chrono::milliseconds(0);
  auto root = std::make_shared<graphql::Resolver>(nullptr, nullptr, cad, o);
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
  for (int i = 0; i < kSubscribers; ++i) {
    auto p = (*es)->Engine().Prepare(gqlengine::Request{query, "", {{"s", (i % 5) * 25}, {"f", Filter(i)}}});
    if (!p.operation) {
      state.SkipWithError(p.errors.at(0).message.c_str());
      return;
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
  auto waitFor = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(600), [&] { return received >= n; });
  };
  // The first event of every subscription, sent at once.
  if (!waitFor(kSubscribers)) state.SkipWithError("first events missing");

  std::int64_t statements = 0, busy = 0;
  for (auto _ : state) {
    const int target = received + kSubscribers;
    const auto s0 = cad->statements();
    const auto b0 = cad->busyMicros();
    const auto t0 = Clock::now();
    cad->Publish("SUCCESS");
    if (!waitFor(target)) {
      state.SkipWithError("events missing");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    statements += cad->statements() - s0;
    busy += cad->busyMicros() - b0;
  }
  state.counters["statements_per_round"] = benchmark::Counter(static_cast<double>(statements) / state.iterations());
  state.counters["db_ms_per_round"] = benchmark::Counter(static_cast<double>(busy) / 1000.0 / state.iterations());
  ctx.Cancel();
  for (auto& t : readers) t.join();
}

BENCHMARK(BM_SuccessToHundredEvents)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
