/*
 * Gives each PostgreSQL test its own database, owned by a new login role that an admin connection
 * creates. The test gets a client on it as that owner and a raw connection for checks.
 * PgTest::SetUp builds these; MigratedPgTest then creates the schema, migrates and seeds. TearDown
 * closes the check connection and the client before the database is dropped. Query and QueryOne
 * turn results into text, and SortValue turns a recordings row into comparable text. StorePgTest
 * can lazily add a second migrated database beside the first.
 */
#include "internal/db/testing/fixtures.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "internal/utils/strings.h"

namespace olvaris::db::testing {
namespace {

// The server quotes: the password holds a quote and a backslash.
std::string Quoted(Conn& c, const std::string& s) {
  // The server quotes the value, so a password holding a quote or backslash still forms a valid
  // literal in CREATE ROLE. An empty string is returned after a test failure.
  static constexpr sqlc::Statement kQuote{"pgtest_quote_literal", "SELECT quote_literal($1)"};
  auto r = c.Run(kQuote, {sqlc::TextArg(s)});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r ? std::string((*r)->Text(0, 0)) : std::string();
}

std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The pid keeps processes apart, the counter keeps calls within one process apart, and the
  // random part keeps apart runs that reuse a pid.
  return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

std::vector<std::vector<std::string>> Query(Conn& c, const std::string& sql) {
  // Exec runs the text as is; any error fails the test and gives no rows.
  auto r = c.Exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
  std::vector<std::vector<std::string>> out;
  if (!r) return out;
  for (int i = 0; i < (*r)->RowCount(); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < (*r)->ColumnCount(); ++j) {
      // A NULL becomes "<null>", so it can't be confused with an empty string.
      row.push_back((*r)->IsNull(i, j) ? "<null>" : std::string((*r)->Text(i, j)));
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::string> SortValue(const sqlc::GetCadRecordingsRow& r, const std::string& col) {
  auto time = [](const std::optional<utils::Time>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    // Nine fractional digits give fixed-width text, so string comparison orders times correctly.
    return utils::FormatRfc3339(*t, 9);
  };
  if (col == "officer") return r.Officer;
  if (col == "dispatchId") return r.DispatchNumber;
  if (col == "caseNumber") return r.CaseNumber;
  if (col == "category") return utils::ToLower(r.Category_2);
  if (col == "eventStartTime") return time(r.StartTime);
  if (col == "eventEndTime") return time(r.EndTime);
  if (col == "dispatchTime") return time(r.DispatchTime);
  if (col == "clearanceTime") return time(r.ClearanceTime);
  return std::nullopt;
}

std::string QueryOne(Conn& c, const std::string& sql) {
  auto rows = Query(c, sql);
  // Anything but exactly one row with one column fails the test and returns an empty string.
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << ": expected one value, got " << rows.size() << " rows";
    return {};
  }
  return rows[0][0];
}

std::unique_ptr<ScratchDatabase> ScratchDatabase::Create(const Credentials& admin) {
  // The admin works on the "postgres" database. The names are pasted in unquoted; the suffix holds
  // only digits and underscores.
  auto params = MakeConnectParams(admin, "postgres");
  if (!params) return nullptr;
  auto conn = Conn::Open(*params);
  if (!conn) {
    ADD_FAILURE() << "admin connection: " << conn.error().message();
    return nullptr;
  }
  std::unique_ptr<ScratchDatabase> db(new ScratchDatabase());
  const std::string suffix = UniqueSuffix();
  db->admin_ = admin;
  db->name_ = "olvt_" + suffix;
  db->owner_ = Credentials{admin.host, admin.port, "olvt_role_" + suffix, "p'w\\ o" + suffix};
  // Errors here fail the test through Query, but Create still returns the object.
  Query(**conn, "CREATE ROLE " + db->owner_.username + " LOGIN PASSWORD " + Quoted(**conn, db->owner_.Password));
  Query(**conn, "CREATE DATABASE " + db->name_ + " OWNER " + db->owner_.username);
  return db;
}

ScratchDatabase::~ScratchDatabase() {
  auto params = MakeConnectParams(admin_, "postgres");
  if (!params) return;
  auto conn = Conn::Open(*params);
  if (!conn) return;
  // Best effort: the server is thrown away after the run anyway.
  (void)(*conn)->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  (void)(*conn)->Exec("DROP ROLE IF EXISTS " + owner_.username);
}

ClientOptions ScratchDatabase::Options() const {
  ClientOptions o;
  o.database = name_;
  return o;
}

std::unique_ptr<Conn> ScratchDatabase::Connect() const {
  auto params = MakeConnectParams(owner_, name_);
  if (!params) return nullptr;
  auto c = Conn::Open(*params);
  if (!c) {
    ADD_FAILURE() << "owner connection: " << c.error().message();
    return nullptr;
  }
  return std::move(*c);
}

void PgTest::SetUp() {
  // Without admin credentials in the environment, the test is skipped before anything is created.
  auto admin = AdminFromEnv();
  if (!admin) GTEST_SKIP() << "OLVARIS_TEST_PG_* not set; start PostgreSQL with scripts/lib.sh start_postgres";
  db_ = ScratchDatabase::Create(*admin);
  ASSERT_TRUE(db_);
  auto c = NewClient(db_->Owner(), db_->Options());
  ASSERT_TRUE(c.ok()) << c.error().message();
  client_ = *c;
  sql_ = db_->Connect();
  ASSERT_TRUE(sql_);
}

void PgTest::TearDown() {
  // The check connection and the client go first, so the database dropped by db_'s destructor has
  // no own sessions left.
  sql_.reset();
  if (client_) client_->Close();
  client_.reset();
  db_.reset();
}

void PgTest::MigrateOrFail() {
  // The schema has to exist before Migrate runs.
  auto err = client_->CreateSchema();
  ASSERT_TRUE(err.ok()) << err.message();
  err = client_->Migrate();
  ASSERT_TRUE(err.ok()) << err.message();
}

ClientImpl* StorePgTest::Twin() {
  // The client is cached, so later calls reuse one second database.
  if (twin_) return twin_.get();
  if (!twinDb_) twinDb_ = ScratchDatabase::Create(*AdminFromEnv());
  if (!twinDb_) {
    ADD_FAILURE() << "no second database";
    return nullptr;
  }
  auto c = NewClient(twinDb_->Owner(), twinDb_->Options());
  if (!c) {
    ADD_FAILURE() << "second client: " << c.error().message();
    return nullptr;
  }
  auto err = (*c)->CreateSchema();
  // Migrate runs only if CreateSchema succeeded; on any error the client is closed and no twin is
  // kept.
  if (!err) err = (*c)->Migrate();
  if (err) {
    ADD_FAILURE() << "second database: " << err.message();
    (*c)->Close();
    return nullptr;
  }
  twin_ = *c;
  return twin_.get();
}

// Twin() first makes sure the second database exists and is migrated.
std::unique_ptr<Conn> StorePgTest::ConnectTwin() { return Twin() ? twinDb_->Connect() : nullptr; }

void StorePgTest::TearDown() {
  // The twin client is closed before its database is dropped, and then the base fixture tears down
  // the first one.
  if (twin_) twin_->Close();
  twin_.reset();
  twinDb_.reset();
  MigratedPgTest::TearDown();
}

}  // namespace olvaris::db::testing
