/*
 * Tests the migration runner in two layers: the DbMigrationFiles tests check loading and splitting
 * of files with no database, and the DbMigrate tests run migrations against a live database from
 * the PgTest fixture. The live tests build the schema from empty, check that reruns and a fresh
 * client change nothing, refuse a newer database, roll back a failing migration, serialise
 * parallel runs, and undo each migration in reverse order. Fingerprint turns the schema into a
 * list of rows so that two states can be compared for equality.
 */
#include "internal/db/migrate.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/db/testing/fixtures.h"

namespace olvaris::db {
namespace {

using testing::PgTest;
using testing::Query;
using testing::QueryOne;

// The embedded set must load as exactly eight files in version order, and each file must have been
// split at the separator: the up part touches schema cad., the down part contains a DROP, and the
// separator line itself is not left in the up part.
TEST(DbMigrationFiles, EmbeddedFilesParse) {
  auto m = LoadMigrations(getMigrationsFS());
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->size(), 8u);
  EXPECT_EQ((*m)[0].name, "001_base");
  EXPECT_EQ((*m)[1].name, "002_unique_key_for_dispatches");
  EXPECT_EQ((*m)[2].name, "003_recordings_indexes");
  EXPECT_EQ((*m)[3].name, "004_recordings_covering_indexes");
  EXPECT_EQ((*m)[4].name, "005_recordings_officer_sort_index");
  EXPECT_EQ((*m)[5].name, "006_sync_finished");
  EXPECT_EQ((*m)[6].name, "007_recordings_count_and_search");
  EXPECT_EQ((*m)[7].name, "008_recordings_count_in_snapshot");
  for (const auto& x : *m) {
    EXPECT_NE(x.up.find("cad."), std::string::npos) << x.name;
    EXPECT_NE(x.down.find("DROP"), std::string::npos) << x.name;
    EXPECT_EQ(x.up.find(kMigrationSeparator), std::string::npos) << x.name;
  }
}

TEST(DbMigrationFiles, LoadRules) {
  struct Case {
    MigrationFiles files;
    bool ok;
    std::vector<int> versions;
  };
  // The first case is given out of order and includes a README: the README is skipped because it
  // does not end in ".sql", and the result is ordered by number, giving 1, 2. A gap (1, 3), a
  // repeated number, a missing number and version 0 are each rejected, while an empty set loads as
  // an empty list.
  const Case cases[] = {
      {{{"002_b.sql", "B"}, {"001_a.sql", "A\n---- create above / drop below ----\nD"}, {"README", "x"}}, true, {1, 2}},
      {{{"001_a.sql", "A"}, {"003_c.sql", "C"}}, false, {}},  // gap
      {{{"001_a.sql", "A"}, {"001_b.sql", "B"}}, false, {}},  // repeat
      {{{"one_a.sql", "A"}}, false, {}},                      // no number
      {{{"000_a.sql", "A"}}, false, {}},                      // version 0 is "nothing applied"
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    auto m = LoadMigrations(c.files);
    // The first file name identifies the failing case, and the empty case prints an empty name.
    ASSERT_EQ(m.ok(), c.ok) << (c.files.empty() ? "" : c.files[0].first);
    // A rejected case has no versions to compare.
    if (!m) continue;
    std::vector<int> got;
    for (const auto& x : *m) got.push_back(x.version);
    EXPECT_EQ(got, c.versions);
  }
  // With CRLF line endings the separator line is still found: the up part keeps its own line
  // ending ("UP\r\n"), and the separator's "\r\n" is consumed, so the down part starts at "DOWN".
  auto m = LoadMigrations({{"001_a.sql", "UP\r\n---- create above / drop below ----\r\nDOWN\n"}});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)[0].up, "UP\r\n");
  EXPECT_EQ((*m)[0].down, "DOWN\n");
}

class DbMigrate : public PgTest {
 protected:
  // Tables, columns, constraints, indexes and collations of schema cad.
  std::vector<std::vector<std::string>> Fingerprint() {
    // Each column row carries type, length, nullability and collation; then come index
    // definitions, constraint definitions and collation names, all appended into one list.
    auto a = Query(*sql_, R"(
      SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || coalesce(character_maximum_length::text, '')
             || ' ' || is_nullable || ' ' || coalesce(collation_name, '')
      FROM information_schema.columns WHERE table_schema = 'cad' ORDER BY 1)");
    auto b = Query(*sql_, "SELECT indexdef FROM pg_indexes WHERE schemaname = 'cad' ORDER BY indexname");
    auto c = Query(*sql_, R"(SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint
      WHERE connamespace = 'cad'::regnamespace ORDER BY 1)");
    auto d = Query(*sql_, "SELECT collname FROM pg_collation WHERE collnamespace = 'cad'::regnamespace");
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    a.insert(a.end(), d.begin(), d.end());
    return a;
  }
};

TEST_F(DbMigrate, FromEmptyBuildsTheSchema) {
  MigrateOrFail();
  // There is a single version row, and its value equals the number of embedded files.
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "8");
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.migrations"), "1");
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables
    WHERE table_schema = 'cad')"),
            "categorizedevents,dispatches,eventdispatches,events,failedcategorizedevents,migrations,"
            "recordings_count_changes,recordings_count_events,recordings_count_total,sync");

  const char* indexes[] = {"idx_dispatches_clearance_time",
                           "idx_dispatches_dispatch_time",
                           "idx_dispatches_officer",
                           "idx_categorizedevents_eventid",
                           "idx_categorizedevents_category",
                           "idx_eventdispatches_eventid",
                           "idx_eventdispatches_dispatchid",
                           "idx_categorizedevents_syncid",
                           "idx_dispatches_metadata",
                           "idx_dispatches_officer_desc",
                           "idx_dispatches_officer_asc",
                           "idx_dispatches_dispatch_number_desc",
                           "idx_dispatches_dispatch_number_asc",
                           "idx_dispatches_case_number_desc",
                           "idx_dispatches_case_number_asc",
                           "idx_categorizedevents_category_desc",
                           "idx_categorizedevents_category_asc",
                           "idx_cadevents_start_time_desc",
                           "idx_cadevents_start_time_asc",
                           "idx_cadevents_end_time_desc",
                           "idx_cadevents_end_time_asc",
                           "idx_dispatches_dispatch_time_desc",
                           "idx_dispatches_dispatch_time_asc",
                           "idx_dispatches_clearance_time_desc",
                           "idx_dispatches_clearance_time_asc"};
  // 34 = the 25 names in the array plus the 9 names in the loop below. The escaped underscore in
  // the LIKE pattern keeps out indexes that merely start with "idx" followed by another character.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname LIKE 'idx\\_%'"),
            "34");
  for (const char* ix :
       {"idx_dispatches_officer_id", "idx_dispatches_case_number_id", "idx_categorizedevents_category_eventid",
        "idx_dispatches_officer_clearance_time", "idx_dispatches_metadata_lower_trgm",
        "idx_eventdispatches_dispatchid_cover", "idx_dispatches_id_category", "idx_categorizedevents_synced",
        "idx_dispatches_officer_case_number_id"}) {
    EXPECT_EQ(
        QueryOne(*sql_,
                 std::string("SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname = '") + ix + "'"),
        "1")
        << ix;
  }
  for (const char* ix : indexes) {
    EXPECT_EQ(
        QueryOne(*sql_,
                 std::string("SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname = '") + ix + "'"),
        "1")
        << ix;
  }
  // The metadata index is a hash index over lower(meta_data), so it serves only equality on the
  // lowered text.
  EXPECT_EQ(QueryOne(*sql_, "SELECT indexdef FROM pg_indexes WHERE indexname = 'idx_dispatches_metadata'"),
            "CREATE INDEX idx_dispatches_metadata ON cad.dispatches USING hash (lower(meta_data))");

  // Provider "i" is ICU; a level-2 strength compares without regard to letter case, and PostgreSQL
  // requires such a collation to be nondeterministic.
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT collprovider::text || ' ' || colliculocale || ' ' || collisdeterministic
    FROM pg_collation WHERE collname = 'case_insensitive' AND collnamespace = 'cad'::regnamespace)"),
            "i und-u-ks-level2 false");
  // Both category columns use that collation with a length of 255.
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT string_agg(table_name || ':' || coalesce(collation_name, '') || ':' ||
      character_maximum_length, ',' ORDER BY table_name) FROM information_schema.columns
    WHERE table_schema = 'cad' AND column_name = 'category')"),
            "categorizedevents:case_insensitive:255,dispatches:case_insensitive:255");
  // The only unique constraint on dispatches covers dispatch_number, officer and category; undoing
  // migration 2 brings back the two-column key.
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint
    WHERE conrelid = 'cad.dispatches'::regclass AND contype = 'u')"),
            "dispatches_dispatch_number_officer_category_key");
}

TEST_F(DbMigrate, SecondRunAndNewClientChangeNothing) {
  MigrateOrFail();
  auto before = Fingerprint();
  ASSERT_FALSE(before.empty());
  MigrateOrFail();
  EXPECT_EQ(Fingerprint(), before);
  // A restart of the manager builds a new client and runs both again.
  auto other = NewClient(db_->Owner(), db_->Options());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE((*other)->CreateSchema().ok());
  ASSERT_TRUE((*other)->Migrate().ok());
  (*other)->Close();
  EXPECT_EQ(Fingerprint(), before);
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "8");
}

TEST_F(DbMigrate, NewerDatabaseIsRefused) {
  MigrateOrFail();
  Query(*sql_, "UPDATE cad.migrations SET version = 9");
  auto before = Fingerprint();
  auto err = client_->Migrate();
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("newer"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("9"), std::string::npos) << err.message();
  // An unchanged fingerprint shows that a refused run neither applies nor undoes any migration,
  // and the version row is left at 9.
  EXPECT_EQ(Fingerprint(), before);
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "9");
  // The advisory lock was given back: another session can take it at once.
  EXPECT_EQ(QueryOne(*sql_, "SELECT pg_try_advisory_lock(7308604759108023411)"), "t");
}

TEST_F(DbMigrate, FailedMigrationRollsBackAndKeepsEarlierOnes) {
  MigrateOrFail();
  // Back to version 1 while the collation of version 2 exists: migration 2
  // fails on its unguarded CREATE COLLATION.
  auto migrations = LoadMigrations(getMigrationsFS());
  ASSERT_TRUE(migrations.ok());
  // Undoing migration 2 by hand leaves the collation cad.case_insensitive in place, so rerunning
  // migration 2 meets a collation that already exists.
  Query(*sql_, (*migrations)[1].down);
  Query(*sql_, "UPDATE cad.migrations SET version = 1");
  auto err = client_->Migrate();
  ASSERT_FALSE(err.ok());
  // The error names the failing migration by its file name.
  EXPECT_NE(err.message().find("002_unique_key_for_dispatches"), std::string::npos) << err.message();
  // The version stays at 1 because the version update shares the failed migration's transaction.
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "1");
  // Nothing of migration 2 stayed: its first step dropped this constraint.
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT count(*) FROM pg_constraint
    WHERE conname = 'dispatches_dispatch_number_officer_key')"),
            "1");
  // The client still works afterwards (the connection was not left in a
  // failed transaction).
  EXPECT_TRUE(client_->StoreSync(utils::Time::Now()).ok());
}

// Only the fixture client creates the schema, before the threads start, so the four fresh clients
// race only on Migrate.
TEST_F(DbMigrate, ConcurrentRunsAreSerialised) {
  ASSERT_TRUE(client_->CreateSchema().ok());
  std::vector<std::shared_ptr<ClientImpl>> clients;
  for (int i = 0; i < 4; ++i) {
    auto c = NewClient(db_->Owner(), db_->Options());
    ASSERT_TRUE(c.ok());
    clients.push_back(*c);
  }
  std::vector<utils::Error> errs(clients.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    // Each thread writes only its own slot of errs, so the shared vector needs no lock.
    threads.emplace_back([&, i] { errs[i] = clients[i]->Migrate(); });
  }
  for (auto& t : threads) t.join();
  // Every run succeeds: a run that takes the lock after another has finished finds nothing pending
  // instead of failing on objects that already exist.
  for (std::size_t i = 0; i < errs.size(); ++i) EXPECT_TRUE(errs[i].ok()) << i << ": " << errs[i].message();
  for (auto& c : clients) c->Close();
  // The parallel runs together still leave a single version of 8.
  EXPECT_EQ(QueryOne(*sql_, "SELECT version FROM cad.migrations"), "8");
}

TEST_F(DbMigrate, DownPartsUndoTheirMigration) {
  MigrateOrFail();
  auto migrations = LoadMigrations(getMigrationsFS());
  ASSERT_TRUE(migrations.ok());
  // The count of everything is read as before once the function it reads
  // through is gone.
  const std::string everything = QueryOne(*sql_, "SELECT cad.recordings_count()");
  // Migration 8's down part removes recordings_count_seen, yet recordings_count still returns the
  // same value.
  Query(*sql_, (*migrations)[7].down);
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_proc WHERE proname = 'recordings_count_seen'"), "0");
  EXPECT_EQ(QueryOne(*sql_, "SELECT cad.recordings_count()"), everything);
  Query(*sql_, (*migrations)[6].down);
  // string_agg over no rows is NULL, which QueryOne renders as "<null>", so no relation named
  // recording-something is left.
  EXPECT_EQ(QueryOne(*sql_, "SELECT string_agg(relname, ',') FROM pg_class WHERE relname LIKE 'recording%'"), "<null>");
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_proc WHERE proname LIKE 'recording%'"), "0");
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'recording%'"), "0");
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT count(*) FROM information_schema.columns
    WHERE table_schema = 'cad' AND column_name = 'meta_data_lower')"),
            "0");
  // After migration 7 is undone, the trigram index on metadata exists under its earlier name
  // idx_dispatches_metadata_trgm.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_dispatches_metadata_trgm'"), "1");
  Query(*sql_, (*migrations)[5].down);
  Query(*sql_, (*migrations)[4].down);
  // Undoing 6 and 5 leaves 33 of the 34 indexes.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname LIKE 'idx\\_%'"),
            "33");
  Query(*sql_, (*migrations)[3].down);
  // Undoing 4 removes three more indexes, leaving 30.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname LIKE 'idx\\_%'"),
            "30");
  Query(*sql_, (*migrations)[2].down);
  // Undoing 3 leaves the 25 indexes listed in FromEmptyBuildsTheSchema, and the pg_trgm extension
  // is gone.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'cad' AND indexname LIKE 'idx\\_%'"),
            "25");
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "0");
  Query(*sql_, (*migrations)[1].down);
  EXPECT_EQ(QueryOne(*sql_, R"(SELECT string_agg(conname, ',') FROM pg_constraint
    WHERE conrelid = 'cad.dispatches'::regclass AND contype = 'u')"),
            "dispatches_dispatch_number_officer_key");
  // The version table is the runner's, not the migration's.
  Query(*sql_, "DROP TABLE cad.migrations");
  // The collation is dropped by hand because undoing 2 leaves it behind, as
  // FailedMigrationRollsBackAndKeepsEarlierOnes relies on. It must be gone before migration 1's
  // down part runs.
  Query(*sql_, "DROP COLLATION cad.case_insensitive");
  Query(*sql_, (*migrations)[0].down);
  // Migration 1's down part removes the whole cad schema.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM pg_namespace WHERE nspname = 'cad'"), "0");
}

}  // namespace
}  // namespace olvaris::db
