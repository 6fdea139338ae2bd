// The recordings count against the statement it replaced, on data with every
// kind of row the joins drop or keep: the two must agree for every filter, on
// a database migrated with its data, and after every kind of change to the
// rows, concurrent ones included.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/migrate.h"
#include "internal/db/testing/fixtures.h"

namespace olvaris::db {
namespace {

using testing::MigratedPgTest;
using testing::PgTest;
using testing::Query;
using testing::QueryOne;
using testing::T;

// The count as it was: the category as a join key.
constexpr sqlc::Statement kPreviousCount{"PreviousCount", R"sql(
SELECT count(*)
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
JOIN cad.categorizedevents ce ON ce.event_id = ed.event_id AND ce.category = d.category
WHERE ce.sync_id IS NOT NULL
  AND ($1::timestamptz IS NULL OR d.clearance_time >= $1::timestamptz)
  AND ($2::timestamptz IS NULL OR d.dispatch_time <= $2::timestamptz)
  AND $3::text[] IS NOT NULL
  AND (cardinality($3::text[]) = 0 OR d.officer = ANY ($3::text[]))
  AND ($4::text IS NULL OR lower(d.meta_data) ILIKE '%' || lower($4::text) || '%')
)sql",
                                         /*planEachCall=*/true};

// Categories that differ only in letter case, or in bytes only (the
// collation may take "ß" for "ss"), and metadata with the pattern characters
// and letters whose case differs outside ASCII.
constexpr const char* kSeed = R"sql(
      INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-20T00:00:00Z'), ('2026-01-21T00:00:00Z');
      CREATE TEMP TABLE cats (k int, c text);
      INSERT INTO cats VALUES (0, 'Theft'), (1, 'theft'), (2, 'THEFT'), (3, 'Noise'), (4, 'Straße'), (5, 'STRASSE'),
                              (6, 'Alarm');
      INSERT INTO cad.dispatches (dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                                  meta_data)
      SELECT 'D' || g, t, t + interval '40 minutes', 'O' || (g % 7), CASE WHEN g % 4 = 0 THEN NULL ELSE 'C' || g END,
             (SELECT c FROM cats WHERE k = g % 7),
             CASE g % 6 WHEN 0 THEN '{"note":"Stolen BIKE 50%"}' WHEN 1 THEN '{"note":"loud_music"}'
                        WHEN 2 THEN '{"note":"ÉCOLE"}' WHEN 3 THEN '{"note":"back\\slash"}' WHEN 4 THEN ''
                        ELSE '{"note":"école theft"}' END
      FROM (SELECT g, timestamptz '2026-01-10T00:00:00Z' + g * interval '37 minutes' AS t
            FROM generate_series(1, 400) g) s;
      INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
      SELECT e, NULL, NULL, 'cam' FROM generate_series(0, 599) e;
      -- Every fifth dispatch has no link; the others one or two events, most
      -- events linked to several dispatches.
      INSERT INTO cad.eventdispatches (dispatch_id, event_id)
      SELECT id, (id * 3) % 600 FROM cad.dispatches WHERE id % 5 <> 0
      UNION SELECT id, (id * 7 + 1) % 600 FROM cad.dispatches WHERE id % 5 <> 0 AND id % 3 = 0;
      -- Up to two categories per event, some without a sync id, some events
      -- without any.
      INSERT INTO cad.categorizedevents (event_id, category, sync_id)
      SELECT e, (SELECT c FROM cats WHERE k = e % 7), CASE WHEN e % 11 = 0 THEN NULL ELSE 1 + e % 2 END
      FROM generate_series(0, 599) e WHERE e % 13 <> 0
      ON CONFLICT DO NOTHING;
      INSERT INTO cad.categorizedevents (event_id, category, sync_id)
      SELECT e, (SELECT c FROM cats WHERE k = (e + 3) % 7), CASE WHEN e % 17 = 0 THEN NULL ELSE 2 END
      FROM generate_series(0, 599) e WHERE e % 13 <> 0
      ON CONFLICT DO NOTHING;
      -- A categorisation of an event that no dispatch links to.
      INSERT INTO cad.events (event_id, camera_id) VALUES (9999, 'cam');
      INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (9999, 'Theft', 1);
      ANALYZE;
    )sql";

// The count of everything, as the client asks for it.
const sqlc::GetNumberOfCadRecordingsParams kEverything{std::nullopt, std::nullopt, std::vector<std::string>{},
                                                       std::nullopt};

// Runs the statement directly on the pool with the same arguments the client builds from p, so
// both counts see identical parameters. The single cell is read as text, since PgRows holds
// text-format results. A failed run records a failure and returns -1, so the comparison fails
// instead of stoll throwing.
std::int64_t Count(ClientImpl& client, const sqlc::Statement& st, const sqlc::GetNumberOfCadRecordingsParams& p) {
  auto rows = client.pool().Run(st, sqlc::RecordingsCountArgs(p));
  EXPECT_TRUE(rows.ok()) << rows.error().message();
  if (!rows.ok()) return -1;
  return std::stoll(std::string((*rows)->Text(0, 0)));
}

// The client's count against the previous statement for every filter.
void ExpectAgreement(ClientImpl& client, Conn& sql) {
  using Officers = std::optional<std::vector<std::string>>;
  // An empty list is used, not nullopt, because kPreviousCount requires $3 to be non-null and
  // treats an empty array as "no officer filter". With nullopt it counts nothing, and "no officer
  // list" checks that the client agrees on 0.
  const Officers all = std::vector<std::string>{};
  struct Case {
    const char* name;
    std::optional<utils::Time> start, end;
    Officers officers;
    std::optional<std::string> search;
  };
  // The "window on the bounds" case works out as follows. D1 is dispatched at 00:37 and clears at
  // 01:17, and D2 is dispatched at 01:14. A start of 01:17 still keeps D1 through the >= test, and
  // an end of 01:14 still keeps D2 through the <= test.
  const Case cases[] = {
      {"everything", {}, {}, all, {}},
      {"no officer list", {}, {}, std::nullopt, {}},
      {"two officers", {}, {}, std::vector<std::string>{"O1", "O3"}, {}},
      {"unknown officer", {}, {}, std::vector<std::string>{"Nobody"}, {}},
      {"one officer", {}, {}, std::vector<std::string>{"O2"}, {}},
      {"from", T("2026-01-12T00:00:00Z"), {}, all, {}},
      {"until", {}, T("2026-01-12T00:00:00Z"), all, {}},
      {"window", T("2026-01-11T00:00:00Z"), T("2026-01-13T00:00:00Z"), all, {}},
      // D1 clears at 00:37 + 40 min and D2 is dispatched at 01:14: bounds met exactly.
      {"window on the bounds", T("2026-01-10T01:17:00Z"), T("2026-01-10T01:14:00Z"), all, {}},
      {"window of nothing", T("2027-01-01T00:00:00Z"), {}, all, {}},
      {"search percent", {}, {}, all, std::string("%")},
      {"search underscore", {}, {}, all, std::string("_")},
      {"search word", {}, {}, all, std::string("theft")},
      {"search upper", {}, {}, all, std::string("BIKE")},
      {"search accented", {}, {}, all, std::string("é")},
      {"search accented upper", {}, {}, all, std::string("ÉCOLE")},
      {"search escaped percent", {}, {}, all, std::string("50\\%")},
      {"search backslash", {}, {}, all, std::string("\\\\")},
      {"search nothing", {}, {}, all, std::string("no such text")},
      // An empty search is a search: it matches every row.
      {"search empty", {}, {}, all, std::string("")},
      {"one officer and a search", {}, {}, std::vector<std::string>{"O5"}, std::string("theft")},
      {"all filters", T("2026-01-11T00:00:00Z"), T("2026-01-16T00:00:00Z"), std::vector<std::string>{"O0", "O2"},
       std::string("o")},
  };
  // The count for "everything" is kept so the bounds after the loop can show that the seed makes
  // the joins both keep and drop rows.
  std::int64_t everything = 0;
  for (const auto& c : cases) {
    const sqlc::GetNumberOfCadRecordingsParams p{c.start, c.end, c.officers, c.search};
    auto got = client.GetCadRecordingsCount(p);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, Count(client, kPreviousCount, p)) << c.name;
    if (std::string_view(c.name) == "everything") everything = *got;
  }
  // The data leave rows on both sides of every join condition.
  EXPECT_GT(everything, 50);
  // More than 50 shows the joins keep rows. Fewer than the number of links shows that some links
  // are dropped, for example unlinked events, events without a categorisation, a null sync_id, or
  // a category that does not match.
  EXPECT_LT(everything, std::stoll(testing::QueryOne(sql, "SELECT count(*) FROM cad.eventdispatches")));
}

// The fixture runs kSeed through Seed on a migrated database. Everything compares the client's
// unfiltered count, and the searches for "" and "_", with kPreviousCount, and returns the client's
// count.
class DbRecordingsCount : public MigratedPgTest {
 protected:
  void Seed() override { Query(*sql_, kSeed); }

  // The kept count of everything, checked against the previous statement,
  // and so are the searches that count the rows they do not match against it
  // (every row, and all but the empty metadata).
  std::int64_t Everything() {
    auto got = client_->GetCadRecordingsCount(kEverything);
    EXPECT_TRUE(got.ok()) << got.error().message();
    if (!got.ok()) return -1;
    EXPECT_EQ(*got, Count(*client_, kPreviousCount, kEverything));
    // "" matches every row and "_" matches every row with non-empty metadata. These are the
    // searches that the next test shows are derived from the kept count, so each change must be
    // checked through them as well.
    for (const char* search : {"", "_"}) {
      auto p = kEverything;
      p.SearchQuery = search;
      auto found = client_->GetCadRecordingsCount(p);
      EXPECT_TRUE(found.ok()) << found.error().message();
      if (found.ok()) {
        EXPECT_EQ(*found, Count(*client_, kPreviousCount, p)) << "search \"" << search << "\"";
      }
    }
    // Returns the client's count even after a mismatch, so callers measure deltas from what the
    // client reports.
    return *got;
  }
};

TEST_F(DbRecordingsCount, AgreesWithThePreviousStatement) { ExpectAgreement(*client_, *sql_); }

// A search with no other filter that matches most of the dispatches is the
// kept count less the rest; one that matches few, or that comes with another
// filter, is counted directly. A kept count put off by hand tells them apart.
TEST_F(DbRecordingsCount, SearchOfMostRowsCountsTheRest) {
  Query(*sql_, "SELECT cad.recordings_count_fold()");
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> officers;
    std::string search;
    // Expected difference between the client and kPreviousCount once the kept total has been
    // raised by 1000 by hand.
    int off;  // of the count, with the kept count 1000 too high
  };
  // Only "%" and "_" with an empty officer list and no other filter come out 1000 too high.
  // "theft" matches only metadata g % 6 == 5 ("école theft"), which is a sixth of the rows, so it
  // is counted directly. A nullopt officer list counts nothing, so it is also off by 0.
  const Case cases[] = {
      {"every row", std::vector<std::string>{}, "%", 1000},
      {"all but the empty metadata", std::vector<std::string>{}, "_", 1000},
      {"a sixth of the rows", std::vector<std::string>{}, "theft", 0},
      {"nothing", std::vector<std::string>{}, "no such text", 0},
      {"every row of one officer", std::vector<std::string>{"O1"}, "%", 0},
      {"every row, no officer list", std::nullopt, "%", 0},
  };
  // The exact counts are taken before the hand edit. kPreviousCount never reads the kept total, so
  // these stay the truth afterwards.
  std::vector<std::int64_t> exact;
  for (const auto& c : cases) {
    const sqlc::GetNumberOfCadRecordingsParams p{std::nullopt, std::nullopt, c.officers, c.search};
    exact.push_back(Count(*client_, kPreviousCount, p));
  }
  // Raising the kept total by 1000 makes every count derived from it 1000 too high, while counts
  // made directly stay exact. That is what tells the two paths apart.
  Query(*sql_, "UPDATE cad.recordings_count_total SET n = n + 1000");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto got = client_->GetCadRecordingsCount({std::nullopt, std::nullopt, c.officers, c.search});
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got - exact[i], c.off) << c.name;
  }
  // The rebuild must undo the hand edit: afterwards every filter, including "everything", has to
  // agree with kPreviousCount again.
  Query(*sql_, "SELECT cad.recordings_count_rebuild()");
  ExpectAgreement(*client_, *sql_);
}

// The rows of a database before the kept count: the migration counts them.
class DbRecordingsCountMigrated : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // Stops here when the base setup skipped or failed, so client_ and sql_ are not used in that
    // state.
    if (IsSkipped() || HasFatalFailure()) return;
    // An Error converts to true when it is set, so ASSERT_FALSE means the schema was created
    // without error.
    ASSERT_FALSE(client_->CreateSchema());
    auto all = LoadMigrations(getMigrationsFS());
    ASSERT_TRUE(all.ok());
    auto migrator = Migrator::New(*sql_, kVersionTable);
    ASSERT_TRUE(migrator.ok());
    // Version 6: the schema before the kept count.
    ASSERT_FALSE(migrator->Migrate(std::vector<Migration>(all->begin(), all->begin() + 6)));
    // The seed is loaded at version 6, so the later migrations must count rows that already exist.
    // No trigger recorded them as changes.
    Query(*sql_, kSeed);
    // Applies the remaining migrations, so the kept count has to come from the migration itself.
    MigrateOrFail();
  }
};

TEST_F(DbRecordingsCountMigrated, AgreesWithThePreviousStatement) {
  // After all migrations the version table must read 8.
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "8");
  // The rewritten table is vacuumed: index-only scans need not read it.
  Query(*sql_, "SET enable_seqscan = off; SET enable_bitmapscan = off");
  const std::string plan =
      QueryOne(*sql_, "EXPLAIN (ANALYZE, FORMAT JSON) SELECT count(*) FROM cad.dispatches WHERE id > 0");
  EXPECT_NE(plan.find("\"Index Only Scan\""), std::string::npos) << plan;
  EXPECT_NE(plan.find("\"Heap Fetches\": 0"), std::string::npos) << plan;
  // Reset so that later queries on the same sql_ session, such as the link count in
  // ExpectAgreement, plan normally.
  Query(*sql_, "RESET enable_seqscan; RESET enable_bitmapscan");
  ExpectAgreement(*client_, *sql_);
}

// Each step's SQL runs on sql_ in autocommit, then Everything checks agreement and returns the new
// count. Where change is set, the delta must match it exactly.
TEST_F(DbRecordingsCount, FollowsEveryKindOfChange) {
  Query(*sql_, R"sql(
    INSERT INTO cad.events (event_id, camera_id) SELECT e, 'cam' FROM generate_series(7000, 7003) e;
    INSERT INTO cad.dispatches (dispatch_number, dispatch_time, clearance_time, officer, category, meta_data)
    VALUES ('K1', '2026-01-10T00:00:00Z', '2026-01-10T01:00:00Z', 'OK', 'Straße', '{}'),
           ('K2', '2026-01-10T00:00:00Z', '2026-01-10T01:00:00Z', 'OK', 'Noise', '{}');
  )sql");
  // Dispatch ids are assigned by the database, so they are looked up by dispatch_number inside
  // each step's SQL.
  const std::string k1 = "(SELECT id FROM cad.dispatches WHERE dispatch_number = 'K1')";
  const std::string k2 = "(SELECT id FROM cad.dispatches WHERE dispatch_number = 'K2')";
  struct Step {
    const char* name;
    std::string sql;
    std::optional<int> change;  // of the count, where the step names it
  };
  // Example trace: step 3 upserts 'straße' into the row stored as 'STRAßE' and sets sync_id to 1,
  // and K1 ('Straße') is now counted, so +1. The "noise"→"Alarm" step drops both K1 and K2 on
  // event 7000, so -2. The truncate leaves only the K2 link to 7003, so the final recategorisation
  // gives +1.
  const Step steps[] = {
      {"a link to an event without categorisation",
       "INSERT INTO cad.eventdispatches (dispatch_id, event_id) VALUES (" + k1 + ", 7000)", 0},
      {"a categorisation without a sync id",
       "INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (7000, 'STRAßE', NULL)", 0},
      // As the store fills the gap, the category in other letters.
      {"the sync id filled in later",
       "INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (7000, 'straße', 1) "
       "ON CONFLICT (event_id, category) DO UPDATE SET category = EXCLUDED.category, "
       "sync_id = COALESCE(categorizedevents.sync_id, EXCLUDED.sync_id)",
       1},
      // The collation tells "ß" from "ss" apart.
      {"the categorisation's category with \"SS\" for \"ß\"",
       "UPDATE cad.categorizedevents SET category = 'STRASSE' WHERE event_id = 7000", -1},
      {"the dispatch's category with \"SS\" for \"ß\"",
       "UPDATE cad.dispatches SET category = 'Strasse' WHERE dispatch_number = 'K1'", 1},
      {"the categorisation's category in other letters",
       "UPDATE cad.categorizedevents SET category = 'strasse' WHERE event_id = 7000", 0},
      {"the dispatch's category in other letters",
       "UPDATE cad.dispatches SET category = 'STRASSE' WHERE dispatch_number = 'K1'", 0},
      {"the dispatch's category changed", "UPDATE cad.dispatches SET category = 'Noise' WHERE dispatch_number = 'K1'",
       -1},
      {"a categorisation of the new category",
       "INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (7000, 'noise', 2)", 1},
      {"a second dispatch on the event",
       "INSERT INTO cad.eventdispatches (dispatch_id, event_id) VALUES (" + k2 + ", 7000), (" + k2 + ", 7001)", 1},
      {"a categorisation of several links at once",
       "INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (7001, 'NOISE', 1), (7002, 'Noise', 1)",
       1},
      {"the categorisation's category changed",
       "UPDATE cad.categorizedevents SET category = 'Alarm' WHERE event_id = 7000 AND category = 'noise'", -2},
      {"the categorisation back",
       "UPDATE cad.categorizedevents SET category = 'Noise' WHERE event_id = 7000 AND category = 'alarm'", 2},
      {"a sync id taken away",
       "UPDATE cad.categorizedevents SET sync_id = NULL WHERE event_id = 7000 AND category = 'noise'", -2},
      {"and given again", "UPDATE cad.categorizedevents SET sync_id = 2 WHERE event_id = 7000", 2},
      {"a link moved to another event", "UPDATE cad.eventdispatches SET event_id = 7002 WHERE event_id = 7001", 0},
      {"a link moved to an event without categorisation",
       "UPDATE cad.eventdispatches SET event_id = 7003 WHERE event_id = 7002", -1},
      {"a link deleted", "DELETE FROM cad.eventdispatches WHERE event_id = 7000 AND dispatch_id = " + k2, -1},
      {"a categorisation deleted", "DELETE FROM cad.categorizedevents WHERE event_id = 7000", -1},
      {"the seed's dispatches change category",
       "UPDATE cad.dispatches SET category = 'Theft' WHERE category = 'Noise' AND dispatch_number LIKE 'D%'",
       std::nullopt},
      {"a dispatch deleted with its links",
       "WITH l AS (DELETE FROM cad.eventdispatches WHERE dispatch_id = " + k1 +
           ") DELETE FROM cad.dispatches WHERE dispatch_number = 'K1'",
       0},
      {"every link of the seed deleted", "DELETE FROM cad.eventdispatches WHERE event_id < 600", std::nullopt},
      {"the categorisations cleared", "TRUNCATE cad.categorizedevents", std::nullopt},
      {"categorised again",
       "INSERT INTO cad.categorizedevents (event_id, category, sync_id) SELECT DISTINCT event_id, 'Noise', 1 "
       "FROM cad.eventdispatches",
       1},
  };
  std::int64_t was = Everything();
  for (const auto& step : steps) {
    Query(*sql_, step.sql);
    const std::int64_t now = Everything();
    if (step.change) {
      EXPECT_EQ(now - was, *step.change) << step.name;
    }
    // Stops at the first failing step, since every later delta would be measured from a wrong
    // base. The message names the step.
    if (HasFailure()) FAIL() << "after " << step.name;
    was = now;
  }
  // The last step leaves K2 linked to event 7003 with 'Noise', so the final count is positive.
  EXPECT_GT(was, 0);
}

// Same idea as the SQL steps, but the rows arrive through the client's own stores: StoreMatched
// for dispatches and links, then StoreCategorizedEvents.
TEST_F(DbRecordingsCount, FollowsTheStores) {
  auto sync = client_->StoreSync(T("2026-01-22T00:00:00Z"));
  ASSERT_TRUE(sync.ok());
  // Both vectors are sized up front and never resized, so the pointers kept in batch stay valid.
  std::vector<sqlc::CadDispatch> dispatches(30);
  std::vector<std::vector<sqlc::CadEvent>> events(30);
  std::vector<MatchedDispatch> batch;
  std::vector<sqlc::CreateCategorizedEventParams> categorised;
  for (int i = 0; i < 30; ++i) {
    auto& d = dispatches[i];
    d.DispatchNumber = "S" + std::to_string(i);
    d.Officer = "O" + std::to_string(i % 3);
    d.Category = i % 2 ? "Straße" : "Theft";
    d.DispatchTime = T("2026-01-10T08:00:00Z");
    d.ClearanceTime = T("2026-01-10T09:00:00Z");
    d.MetaData = "{}";
    // Events shared by several dispatches, some of the seed's among them.
    events[i] = {{8000 + i % 7, T("2026-01-10T08:10:00Z"), std::nullopt, "cam"},
                 {i % 5 * 3, T("2026-01-10T08:10:00Z"), std::nullopt, "cam"}};
    batch.push_back({&d, &events[i]});
    categorised.push_back(
        {8000 + i % 7, i % 3 ? "STRASSE" : "theft", i % 4 ? std::optional<std::int64_t>(*sync) : std::nullopt});
  }
  const std::int64_t before = Everything();
  auto stored = client_->StoreMatched(batch);
  EXPECT_TRUE(stored.rowFaultsOnly);
  // Checks agreement after the dispatches alone, before any categorisation is stored.
  Everything();
  for (const auto& err : client_->StoreCategorizedEvents(categorised)) EXPECT_FALSE(err) << err.message();
  const std::int64_t after = Everything();
  EXPECT_GT(after, before);
  // The same file again changes nothing and notes no change.
  Query(*sql_, "SELECT cad.recordings_count_fold()");
  client_->StoreMatched(batch);
  for (const auto& err : client_->StoreCategorizedEvents(categorised)) EXPECT_FALSE(err) << err.message();
  // No Everything call has run since the fold, so an empty change table shows that re-storing
  // identical rows recorded nothing. A fold could not have cleared it.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.recordings_count_changes"), "0");
  EXPECT_EQ(Everything(), after);
}

TEST_F(DbRecordingsCount, FoldsWhenChangesGrowAndStaysExact) {
  // Over a thousand changed events: the next read folds them.
  Query(*sql_, R"sql(
    INSERT INTO cad.events (event_id, camera_id) SELECT e, 'cam' FROM generate_series(10000, 11499) e;
    INSERT INTO cad.eventdispatches (dispatch_id, event_id)
    SELECT d.id, 10000 + (d.id * 7 + k) % 1500 FROM cad.dispatches d, generate_series(0, 3) k;
    INSERT INTO cad.categorizedevents (event_id, category, sync_id)
    SELECT e, CASE e % 3 WHEN 0 THEN 'theft' WHEN 1 THEN 'STRASSE' ELSE 'alarm' END, 1
    FROM generate_series(10000, 11499) e;
  )sql");
  // 1500 events with about four links per dispatch, all categorised, leave change rows pending.
  EXPECT_NE(QueryOne(*sql_, "SELECT count(*) FROM cad.recordings_count_changes"), "0");
  Everything();
  // The single read in Everything folded the pending changes, and ExpectAgreement then checks that
  // the folded count is exact for every filter.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.recordings_count_changes"), "0");
  ExpectAgreement(*client_, *sql_);
  // A rebuild comes to the same.
  const std::int64_t folded = Everything();
  // A rebuild from scratch must land on the same total as the incremental folds.
  Query(*sql_, "SELECT cad.recordings_count_rebuild()");
  EXPECT_EQ(Everything(), folded);
}

// a and b are extra sessions, so two transactions can stay open while client_ reads and sql_
// writes.
TEST_F(DbRecordingsCount, ConcurrentWritersAndFoldsStayExact) {
  auto a = db_->Connect();
  auto b = db_->Connect();
  ASSERT_TRUE(a && b);
  Query(*sql_, R"sql(
    INSERT INTO cad.events (event_id, camera_id) SELECT e, 'cam' FROM generate_series(20000, 20001) e;
    INSERT INTO cad.dispatches (dispatch_number, dispatch_time, clearance_time, officer, category, meta_data)
    VALUES ('W1', '2026-01-10T00:00:00Z', '2026-01-10T01:00:00Z', 'OW', 'Theft', '{}'),
           ('W2', '2026-01-10T00:00:00Z', '2026-01-10T01:00:00Z', 'OW', 'Theft', '{}');
  )sql");
  const std::int64_t start = Everything();
  // The link and its categorisation from two transactions that do not see
  // each other: each alone counts nothing.
  Query(*a, "BEGIN");
  Query(*a,
        "INSERT INTO cad.eventdispatches (dispatch_id, event_id) "
        "SELECT id, 20000 FROM cad.dispatches WHERE dispatch_number = 'W1'");
  Query(*b, "BEGIN");
  Query(*b, "INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (20000, 'THEFT', 1)");
  // Neither insert is committed, so the client's reads cannot see them.
  EXPECT_EQ(Everything(), start);
  Query(*a, "COMMIT");
  // a's link is now visible, but its categorisation is still uncommitted in b, so the count must
  // not move.
  EXPECT_EQ(Everything(), start);
  Query(*b, "COMMIT");
  // Only once both have committed does the pair form a counted row.
  EXPECT_EQ(Everything(), start + 1);

  // A fold while a writer's changes are not committed: they stay for a
  // later reader.
  Query(*a, "BEGIN");
  Query(*a,
        "INSERT INTO cad.eventdispatches (dispatch_id, event_id) "
        "SELECT id, 20000 FROM cad.dispatches WHERE dispatch_number = 'W2'");
  // Change rows for 600 seed events with no real change behind them. The check after the next read
  // shows they were folded.
  Query(*sql_, "INSERT INTO cad.recordings_count_changes (event_id) SELECT e FROM generate_series(0, 599) e");
  EXPECT_EQ(Everything(), start + 1);
  // sql_ cannot see a's uncommitted change rows, so "0" only shows that the committed ones were
  // folded. a's change still has to show up at the next read after it commits.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.recordings_count_changes"), "0");
  Query(*a, "COMMIT");
  EXPECT_EQ(Everything(), start + 2);
  // A reader inside a transaction counts what its snapshot holds.
  Query(*b, "BEGIN ISOLATION LEVEL REPEATABLE READ");
  EXPECT_EQ(QueryOne(*b, "SELECT cad.recordings_count()"), std::to_string(start + 2));
  Query(*sql_, "DELETE FROM cad.eventdispatches WHERE event_id = 20000");
  EXPECT_EQ(QueryOne(*b, "SELECT cad.recordings_count()"), std::to_string(start + 2));
  Query(*b, "COMMIT");
  // With both links to event 20000 gone, the count falls back to where it started.
  EXPECT_EQ(Everything(), start);
}

}  // namespace
}  // namespace olvaris::db
