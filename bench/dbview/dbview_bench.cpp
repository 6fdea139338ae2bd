// The recordings view on 1,000,000 dispatches: a page of 25 rows for every
// sort column in both directions, at the first page and at offset 1000, with
// the date, officer and text filters, and the matching counts.
//
// Each case runs twice, side by side: "before" runs the previous statement
// texts on a copy of the data at schema version 6, "after" runs the current
// client on a copy migrated to the newest version. Every "after" case first
// checks that it gives what "before" gives (the count, or the page's rows in
// order), and fails otherwise.
//
// Needs OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD (scripts/lib.sh
// start_postgres). The data set is built once in the database
// "olvaris_bench_dbview_before6" and copied to "olvaris_bench_dbview7"; later
// runs reuse both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "bench/dbview/before_queries.h"
#include "internal/db/client.h"
#include "internal/db/migrate.h"
#include "internal/db/pq.h"
#include "internal/db/testing/server.h"
#include "internal/log/log.h"

namespace {

using namespace olvaris;

// Setup looks both names up in pg_database and creates only what is missing, so a second run
// reuses the loaded data and skips the load.
constexpr const char* kBeforeDb = "olvaris_bench_dbview_before6";
constexpr const char* kAfterDb = "olvaris_bench_dbview7";
// The schema version of the "before" side.
constexpr std::size_t kBeforeVersion = 6;
// Load generates exactly this many dispatches with ids 1 to kDispatches, and SetUpBefore reloads
// whenever the table holds fewer.
constexpr int kDispatches = 1000000;

// Setup sets both globals and main closes them after the runs. gAfter is the current client on
// kAfterDb after migration to the newest version. gBefore is a pool on kBeforeDb that serves only
// the previous statement texts.
std::shared_ptr<db::ClientImpl> gAfter;
std::unique_ptr<db::Pool> gBefore;

// Prints the failing step and its error to stderr and returns false, so a bool function can end
// with `return Fail(...)` or `ok || Fail(...)`.
bool Fail(const char* what, const utils::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  return false;
}

// Returns true when the whole string ran; otherwise the SQL text itself is printed as the name of
// the failing step.
bool Exec(db::Conn& c, const std::string& sql) {
  auto r = c.Exec(sql);
  return r.ok() || Fail(sql.c_str(), r.error());
}

// The return value only says whether the lookup worked; the answer goes to has. The name is pasted
// into the SQL as a literal, and the callers pass only the two constants above.
bool HasDatabase(db::Conn& admin, const char* name, bool& has) {
  auto r = admin.Exec(std::string("SELECT 1 FROM pg_database WHERE datname = '") + name + "'");
  if (!r) return Fail("list databases", r.error());
  has = (*r)->RowCount() > 0;
  return true;
}

// 200 officers, 20 categories, one dispatch every 30 s back from
// 2026-01-01, one event each, every tenth without a case number.
bool Load(db::Conn& c) {
  std::fprintf(stderr, "loading %d dispatches...\n", kDispatches);
  const auto t0 = std::chrono::steady_clock::now();
  // The count goes into the SQL twice: as the upper bound of generate_series and as the sequence
  // value, so the next id handed out after the load is kDispatches + 1.
  const std::string count = std::to_string(kDispatches);
  // TRUNCATE with RESTART IDENTITY empties a partial earlier load, so a short table is rebuilt
  // rather than added to. Row g is dispatched g × 30 s before the fixed start, so id 1 is the
  // newest row. Officer, category and address are g modulo 200, 20 and 997; g = 410 gives Officer
  // 10 and Category 10, and it has no case number because 410 % 10 = 0. Events, links and
  // categorized events reuse the dispatch id one to one.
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
          FROM generate_series(1, )sql" +
                           count + R"sql() g) s;
    SELECT setval('cad.dispatches_id_seq', )sql" +
                           count + R"sql();
    INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
    SELECT id, dispatch_time + interval '5 minutes', dispatch_time + interval '20 minutes', 'cam-' || (id % 200)
    FROM cad.dispatches;
    INSERT INTO cad.eventdispatches (dispatch_id, event_id) SELECT id, id FROM cad.dispatches;
    INSERT INTO cad.categorizedevents (event_id, category, sync_id) SELECT id, category, 1 FROM cad.dispatches;
  )sql";
  // VACUUM refuses to run inside the transaction of a multi-statement string.
  if (!Exec(c, load) || !Exec(c, "VACUUM ANALYZE")) return false;
  // Only the load is timed here; the migrations of the "after" copy are timed in Setup.
  std::fprintf(stderr, "loaded in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

// The data set at schema version kBeforeVersion, loaded when missing or short
// (at version 2, before the indexes of the later versions).
bool SetUpBefore(const db::Credentials& admin) {
  // Connects straight to kBeforeDb, so Setup must have created that database first.
  auto params = db::MakeConnectParams(admin, kBeforeDb);
  if (!params) return Fail("settings", params.error());
  auto c = db::Conn::Open(*params);
  if (!c) return Fail("connect", c.error());
  if (!Exec(**c, "CREATE SCHEMA IF NOT EXISTS cad")) return false;
  auto all = db::LoadMigrations(db::getMigrationsFS());
  if (!all) return Fail("migrations", all.error());
  // Applies the first `version` entries of the loaded list, so version counts migrations. Each
  // call makes a new Migrator on the same connection.
  auto migrateTo = [&](std::size_t version) {
    std::vector<db::Migration> upTo(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(version));
    auto migrator = db::Migrator::New(**c, db::kVersionTable);
    if (!migrator) return Fail("migrator", migrator.error());
    if (auto e = migrator->Migrate(upTo)) return Fail("migrate", e);
    return true;
  };
  // A failed count is taken to mean the cad tables do not exist yet.
  auto n = (*c)->Exec("SELECT count(*) FROM cad.dispatches");
  if (!n) {
    if (!migrateTo(2)) return false;
    n = (*c)->Exec("SELECT count(*) FROM cad.dispatches");
    if (!n) return Fail("count", n.error());
  }
  // Any count below kDispatches reloads everything, so an interrupted load is redone on the next
  // run. The later migrations then run whether or not data was loaded.
  if (std::atoi(std::string((*n)->Text(0, 0)).c_str()) < kDispatches && !Load(**c)) return false;
  if (!migrateTo(kBeforeVersion)) return false;
  // Statistics are refreshed after the indexes of the later versions exist, so the planner sees
  // them.
  return Exec(**c, "VACUUM ANALYZE");
}

// Order matters: an admin connection to "postgres" creates kBeforeDb, SetUpBefore fills it, and
// kAfterDb is then copied from it with TEMPLATE. The copy starts at schema version 6 with the same
// rows and is migrated forward by the client.
bool Setup() {
  const auto adminFromEnv = db::testing::AdminFromEnv();
  if (!adminFromEnv) {
    std::fprintf(stderr, "OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres\n");
    return false;
  }
  const db::Credentials& admin = *adminFromEnv;
  auto params = db::MakeConnectParams(admin, "postgres");
  if (!params) return Fail("settings", params.error());
  auto c = db::Conn::Open(*params);
  if (!c) return Fail("connect", c.error());
  bool has = false;
  if (!HasDatabase(**c, kBeforeDb, has)) return false;
  if (!has && !Exec(**c, std::string("CREATE DATABASE ") + kBeforeDb)) return false;
  if (!SetUpBefore(admin)) return false;
  if (!HasDatabase(**c, kAfterDb, has)) return false;
  // An existing kAfterDb is kept as it is, so later runs do not copy it again from kBeforeDb.
  if (!has && !Exec(**c, std::string("CREATE DATABASE ") + kAfterDb + " TEMPLATE " + kBeforeDb)) return false;

  db::ClientOptions opts;
  opts.database = kAfterDb;
  auto client = db::NewClient(admin, opts);
  if (!client) return Fail("client", client.error());
  gAfter = *client;
  const auto t0 = std::chrono::steady_clock::now();
  // The time printed below covers CreateSchema and Migrate together.
  if (auto e = gAfter->CreateSchema()) return Fail("schema", e);
  if (auto e = gAfter->Migrate()) return Fail("migrate", e);
  std::fprintf(stderr, "migrations on %s: %.1f s\n", kAfterDb,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  auto before = db::MakeConnectParams(admin, kBeforeDb);
  if (!before) return Fail("settings", before.error());
  // PostgreSQL refuses to copy a template that other sessions are using, so the pool on kBeforeDb
  // is opened only after the copy.
  gBefore = std::make_unique<db::Pool>(std::move(*before));
  return true;
}

// The link ids of a page in order, by the previous statements.
utils::Result<std::vector<std::int64_t>> BeforePage(const sqlc::GetCadRecordingsParams& p) {
  // Only the two event-time sort keys use the general previous statement. Every other OrderBy,
  // including an unset one, uses the by-keys text. Both texts take the argument list built by
  // RecordingsArgs.
  const bool byEvent = p.OrderBy == "eventStartTime" || p.OrderBy == "eventEndTime";
  auto rows = gBefore->Run(byEvent ? bench::kBeforeGetCadRecordings : bench::kBeforeGetCadRecordingsByKeys,
                           sqlc::RecordingsArgs(p));
  if (!rows) return rows.error();
  std::vector<std::int64_t> ids;
  // Column 8 of each row holds the id that is compared with ID_2 from AfterPage. It is parsed from
  // text, and std::atoll turns a non-numeric cell into 0.
  for (int i = 0; i < (*rows)->RowCount(); ++i) ids.push_back(std::atoll(std::string((*rows)->Text(i, 8)).c_str()));
  return ids;
}

// The same ids from the current client, kept in the order the client returns its rows.
utils::Result<std::vector<std::int64_t>> AfterPage(const sqlc::GetCadRecordingsParams& p) {
  auto rows = gAfter->GetCadRecordings(p);
  if (!rows) return rows.error();
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) ids.push_back(r.ID_2);
  return ids;
}

// Any set SearchQuery, even an empty string, picks the search variant of the previous count
// statement.
utils::Result<std::int64_t> BeforeCount(const sqlc::GetNumberOfCadRecordingsParams& p) {
  auto rows = gBefore->Run(
      p.SearchQuery ? bench::kBeforeGetNumberOfCadRecordingsSearch : bench::kBeforeGetNumberOfCadRecordings,
      sqlc::RecordingsCountArgs(p));
  if (!rows) return rows.error();
  return std::atoll(std::string((*rows)->Text(0, 0)).c_str());
}

// want is the page length that every timed call must return; any other length ends the case with
// an error.
void RunPage(benchmark::State& state, bool after, sqlc::GetCadRecordingsParams p, std::size_t want) {
  // A first call warms the caches and is not counted: a slow query runs a
  // single iteration per repetition, which the cold one would dominate. On
  // the "after" side it is checked against the "before" side.
  if (after) {
    auto mine = AfterPage(p);
    auto theirs = BeforePage(p);
    // When both calls fail, the "after" side's error is the one reported.
    if (!mine || !theirs) return state.SkipWithError((mine ? theirs.error() : mine.error()).message().c_str());
    if (*mine != *theirs) return state.SkipWithError("the page differs from the previous statement's");
  }
  // With after false, warm starts false, so the first pass skips KeepRunning and is not counted.
  // With after true, the check above has already warmed the caches, so every pass is timed.
  bool warm = after;
  for (;;) {
    if (warm && !state.KeepRunning()) break;
    auto ids = after ? AfterPage(p) : BeforePage(p);
    if (!ids) return state.SkipWithError(ids.error().message().c_str());
    if (ids->size() != want) return state.SkipWithError("unexpected number of rows");
    warm = true;
  }
}

// Same scheme as RunPage, but no row count is required.
void RunCount(benchmark::State& state, bool after, sqlc::GetNumberOfCadRecordingsParams p) {
  std::int64_t n = 0;
  if (after) {  // as in RunPage
    auto mine = gAfter->GetCadRecordingsCount(p);
    auto theirs = BeforeCount(p);
    if (!mine || !theirs) return state.SkipWithError((mine ? theirs.error() : mine.error()).message().c_str());
    if (*mine != *theirs) return state.SkipWithError("the count differs from the previous statement's");
  }
  bool warm = after;
  for (;;) {
    if (warm && !state.KeepRunning()) break;
    auto r = after ? gAfter->GetCadRecordingsCount(p) : BeforeCount(p);
    if (!r) return state.SkipWithError(r.error().message().c_str());
    n = *r;
    warm = true;
  }
  // Reports the count from the last timed call next to the timings.
  state.counters["rows"] = static_cast<double>(n);
}

// The parse result is dereferenced unchecked, so every string passed here must be valid RFC 3339.
utils::Time At(const char* s) { return *utils::ParseRfc3339(s); }

// The default registrations expect a full page of 25 with this, so an empty officer list filters
// nothing.
sqlc::GetCadRecordingsParams Page() {
  sqlc::GetCadRecordingsParams p;
  p.Limit = 25;
  p.Officer = std::vector<std::string>{};
  return p;
}

// A month and three officers.
template <class P>
void MonthOfThree(P& p) {
  // P can be either params type, because only StartTime, EndTime and Officer are set. The month
  // lies inside the generated span of about 347 days: 86,400 dispatches at one every 30 s. Three
  // of the 200 officers get about 1,296 of them, enough for offset 1000 plus a full page.
  p.StartTime = At("2025-11-01T00:00:00Z");
  p.EndTime = At("2025-12-01T00:00:00Z");
  p.Officer = std::vector<std::string>{"Officer 7", "Officer 42", "Officer 199"};
}

// Each name gives two benchmarks, "/before" and then "/after". Each runs 3 repetitions, reports
// only the aggregates, and times wall clock in ms. The lambda copies fn, so the registration
// outlives the caller's function object.
void Both(const std::string& name, const std::function<void(benchmark::State&, bool)>& fn) {
  for (bool after : {false, true}) {
    benchmark::RegisterBenchmark((name + (after ? "/after" : "/before")).c_str(),
                                 [fn, after](benchmark::State& s) { fn(s, after); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
}

// p is copied into the lambda, so later changes to the caller's p in RegisterAll's loops do not
// reach cases already registered.
void RegisterPage(const std::string& name, const sqlc::GetCadRecordingsParams& p, std::size_t want = 25) {
  Both("page/" + name, [p, want](benchmark::State& s, bool after) { RunPage(s, after, p, want); });
}

void RegisterCount(const std::string& name, const sqlc::GetNumberOfCadRecordingsParams& p) {
  Both("count/" + name, [p](benchmark::State& s, bool after) { RunCount(s, after, p); });
}

void RegisterAll() {
  // One p is reused for each offset. The default case is registered before OrderBy is first set,
  // and each later case takes the sort as it stands at that point.
  for (int offset : {0, 1000}) {
    auto p = Page();
    p.Offset = offset;
    RegisterPage("default/offset:" + std::to_string(offset), p);
    for (const char* col : {"officer", "dispatchId", "caseNumber", "category", "eventStartTime", "eventEndTime",
                            "dispatchTime", "clearanceTime"}) {
      for (const char* dir : {"ascending", "descending"}) {
        p.OrderBy = col;
        p.SortDirection = dir;
        RegisterPage(std::string(col) + "/" + dir + "/offset:" + std::to_string(offset), p);
      }
    }
  }
  for (const char* col : {"dispatchTime", "caseNumber", "officer", "category"}) {
    auto p = Page();
    MonthOfThree(p);
    p.OrderBy = col;
    p.SortDirection = "descending";
    RegisterPage(std::string("month+3officers/") + col + "/descending", p);
  }
  {
    auto p = Page();
    MonthOfThree(p);
    RegisterPage("month+3officers/default", p);
    p.Offset = 1000;
    RegisterPage("month+3officers/default/offset:1000", p, 25);
  }
  // One officer has 1,000,000 / 200 = 5,000 dispatches, so each of these pages is full.
  for (const char* col : {"officer", "dispatchId", "caseNumber", "category"}) {
    for (const char* dir : {"ascending", "descending"}) {
      auto p = Page();
      p.Officer = std::vector<std::string>{"Officer 7"};
      p.OrderBy = col;
      p.SortDirection = dir;
      RegisterPage(std::string("1officer/") + col + "/" + dir, p);
    }
  }
  {
    auto p = Page();
    p.SearchQuery = "main street";  // every row
    RegisterPage("search:every/default", p);
    p.SearchQuery = "no such text";
    // want 0: every timed call must return an empty page.
    RegisterPage("search:none/default", p, 0);
    p.SearchQuery = "d4242";  // 111 dispatches
    p.OrderBy = "officer";
    p.SortDirection = "ascending";
    RegisterPage("search:few/officer/ascending", p);
  }
  // In these braced lists the third field is the officer list and the fourth is the search text.
  RegisterCount("all", {std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt});
  {
    sqlc::GetNumberOfCadRecordingsParams p{std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt};
    MonthOfThree(p);
    RegisterCount("month+3officers", p);
  }
  RegisterCount("1officer", {std::nullopt, std::nullopt, std::vector<std::string>{"Officer 7"}, std::nullopt});
  RegisterCount("search:every", {std::nullopt, std::nullopt, std::vector<std::string>{}, std::string("street")});
  RegisterCount("search:none", {std::nullopt, std::nullopt, std::vector<std::string>{}, std::string("no such text")});
  RegisterCount("search:few", {std::nullopt, std::nullopt, std::vector<std::string>{}, std::string("d4242")});
}

}  // namespace

int main(int argc, char** argv) {
  // Only errors from the client's log reach stderr, so they do not mix with the progress lines.
  log::SetOutput(log::StderrWriter(), "error");
  // Initialize removes the benchmark's own flags from argv before Setup runs. A failed Setup exits
  // with 1 before anything is registered.
  benchmark::Initialize(&argc, argv);
  if (!Setup()) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both connections close only after every registered case has run.
  gAfter->Close();
  gBefore->Close();
  return 0;
}
