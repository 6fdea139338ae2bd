// The recordings view on 1,000,000 dispatches: one page of 25 rows with a
// filter and a sort, and the matching count.
//
// Needs OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD (scripts/lib.sh
// start_postgres). The data set is built once in the database
// "olvaris_bench_dbview" and reused by later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "internal/db/client.h"
#include "internal/db/pq.h"
#include "internal/log/log.h"

namespace {

using namespace olvaris;

constexpr const char* kBenchDb = "olvaris_bench_dbview";
constexpr int kDispatches = 1000000;

std::shared_ptr<db::ClientImpl> g_client;

bool Fail(const char* what, const utils::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  return false;
}

bool Exec(db::Conn& c, const std::string& sql) {
  auto r = c.Exec(sql);
  return r.ok() || Fail(sql.c_str(), r.error());
}

bool Setup() {
  const char* host = std::getenv("OLVARIS_TEST_PG_HOST");
  const char* port = std::getenv("OLVARIS_TEST_PG_PORT");
  const char* user = std::getenv("OLVARIS_TEST_PG_USER");
  const char* pw = std::getenv("OLVARIS_TEST_PG_PASSWORD");
  if (!host || !port || !user || !pw) {
    std::fprintf(stderr, "OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres\n");
    return false;
  }
  db::Credentials admin{host, std::atoll(port), user, pw};
  {
    auto params = db::MakeConnectParams(admin, "postgres");
    if (!params) return Fail("settings", params.error());
    auto c = db::Conn::Open(*params);
    if (!c) return Fail("connect", c.error());
    auto has = (*c)->Exec(std::string("SELECT 1 FROM pg_database WHERE datname = '") + kBenchDb + "'");
    if (!has) return Fail("list databases", has.error());
    if ((*has)->RowCount() == 0 && !Exec(**c, std::string("CREATE DATABASE ") + kBenchDb)) return false;
  }
  db::ClientOptions opts;
  opts.database = kBenchDb;
  auto client = db::NewClient(admin, opts);
  if (!client) return Fail("client", client.error());
  g_client = *client;
  if (auto e = g_client->CreateSchema()) return Fail("schema", e);
  if (auto e = g_client->Migrate()) return Fail("migrate", e);

  auto lease = g_client->pool().Acquire();
  if (!lease) return Fail("acquire", lease.error());
  db::Conn& c = **lease;
  auto n = c.Exec("SELECT count(*) FROM cad.dispatches");
  if (!n) return Fail("count", n.error());
  if (std::atoi(std::string((*n)->Text(0, 0)).c_str()) >= kDispatches) return true;

  std::fprintf(stderr, "loading %d dispatches...\n", kDispatches);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string count = std::to_string(kDispatches);
  // 200 officers, 20 categories, one dispatch every 30 s back from
  // 2026-01-01, one event each, every tenth without a case number.
  const std::string load = R"sql(
    TRUNCATE cad.failedcategorizedevents, cad.categorizedevents, cad.eventdispatches, cad.dispatches, cad.events,
             cad.sync RESTART IDENTITY;
    INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-01T00:00:00Z');
    INSERT INTO cad.dispatches (id, dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                                meta_data)
    SELECT g, 'D' || g, t, t + interval '45 minutes', 'Officer ' || (g % 200),
           CASE WHEN g % 10 = 0 THEN NULL ELSE 'C-' || (g::bigint * 7919 % 1000003) END,
           'Category ' || (g % 20),
           '{"dispatchId":"D' || g || '","officer":"Officer ' || (g % 200) || '","address":"' || (g % 997) ||
           ' Main Street","note":"call ' || md5(g::text) || '"}'
    FROM (SELECT g, timestamptz '2026-01-01T00:00:00Z' - g * interval '30 seconds' AS t
          FROM generate_series(1, )sql" + count + R"sql() g) s;
    SELECT setval('cad.dispatches_id_seq', )sql" + count + R"sql();
    INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
    SELECT id, dispatch_time + interval '5 minutes', dispatch_time + interval '20 minutes', 'cam-' || (id % 200)
    FROM cad.dispatches;
    INSERT INTO cad.eventdispatches (dispatch_id, event_id) SELECT id, id FROM cad.dispatches;
    INSERT INTO cad.categorizedevents (event_id, category, sync_id) SELECT id, category, 1 FROM cad.dispatches;
    ANALYZE;
  )sql";
  if (!Exec(c, load)) return false;
  std::fprintf(stderr, "loaded in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

sqlc::GetCadRecordingsParams Page() {
  sqlc::GetCadRecordingsParams p;
  p.Limit = 25;
  p.Officer = std::vector<std::string>{};
  return p;
}

void RunPage(benchmark::State& state, const sqlc::GetCadRecordingsParams& p) {
  for (auto _ : state) {
    auto rows = g_client->GetCadRecordings(p);
    if (!rows || rows->size() != 25) {
      state.SkipWithError(rows ? "short page" : rows.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->front().ID);
  }
}

void RunCount(benchmark::State& state, const sqlc::GetNumberOfCadRecordingsParams& p) {
  for (auto _ : state) {
    auto n = g_client->GetCadRecordingsCount(p);
    if (!n) {
      state.SkipWithError(n.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*n);
  }
}

utils::Time At(const char* s) { return *utils::ParseRfc3339(s); }

void BM_PageDefaultSort(benchmark::State& state) { RunPage(state, Page()); }

void BM_PageDefaultSortOffset1000(benchmark::State& state) {
  auto p = Page();
  p.Offset = 1000;
  RunPage(state, p);
}

// A month, three officers, newest dispatch first.
void BM_PageFilterDefaultSort(benchmark::State& state) {
  auto p = Page();
  p.StartTime = At("2025-11-01T00:00:00Z");
  p.EndTime = At("2025-12-01T00:00:00Z");
  p.Officer = std::vector<std::string>{"Officer 7", "Officer 42", "Officer 199"};
  RunPage(state, p);
}

// Same filter, sorted by case number ascending.
void BM_PageFilterSortCaseNumber(benchmark::State& state) {
  auto p = Page();
  p.StartTime = At("2025-11-01T00:00:00Z");
  p.EndTime = At("2025-12-01T00:00:00Z");
  p.Officer = std::vector<std::string>{"Officer 7", "Officer 42", "Officer 199"};
  p.OrderBy = "caseNumber";
  p.SortDirection = "ascending";
  RunPage(state, p);
}

void BM_PageSortOfficerDesc(benchmark::State& state) {
  auto p = Page();
  p.OrderBy = "officer";
  p.SortDirection = "descending";
  RunPage(state, p);
}

void BM_PageSortCategoryAsc(benchmark::State& state) {
  auto p = Page();
  p.OrderBy = "category";
  p.SortDirection = "ascending";
  RunPage(state, p);
}

void BM_PageSearch(benchmark::State& state) {
  auto p = Page();
  p.SearchQuery = "main street";
  RunPage(state, p);
}

void BM_CountAll(benchmark::State& state) { RunCount(state, {std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt}); }

void BM_CountFilter(benchmark::State& state) {
  RunCount(state, {At("2025-11-01T00:00:00Z"), At("2025-12-01T00:00:00Z"),
                   std::vector<std::string>{"Officer 7", "Officer 42", "Officer 199"}, std::nullopt});
}

void BM_CountSearch(benchmark::State& state) {
  RunCount(state, {std::nullopt, std::nullopt, std::vector<std::string>{}, std::string("street")});
}

#define OLV_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()

OLV_BENCH(BM_PageDefaultSort);
OLV_BENCH(BM_PageDefaultSortOffset1000);
OLV_BENCH(BM_PageFilterDefaultSort);
OLV_BENCH(BM_PageFilterSortCaseNumber);
OLV_BENCH(BM_PageSortOfficerDesc);
OLV_BENCH(BM_PageSortCategoryAsc);
OLV_BENCH(BM_PageSearch);
OLV_BENCH(BM_CountAll);
OLV_BENCH(BM_CountFilter);
OLV_BENCH(BM_CountSearch);

}  // namespace

int main(int argc, char** argv) {
  log::SetOutput(log::StderrWriter(), "error");
  benchmark::Initialize(&argc, argv);
  if (!Setup()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_client->Close();
  return 0;
}
