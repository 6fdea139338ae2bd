#pragma once
// Test support: a database and a login role of their own on the tests'
// PostgreSQL server (server.h).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/client.h"
#include "internal/db/pq.h"
#include "internal/db/testing/server.h"
#include "internal/utils/timefmt.h"

namespace olvaris::db::testing {

// The time an RFC 3339 text names; fails the test when it names none.
inline utils::Time T(const char* rfc3339) {
  auto t = utils::ParseRfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t ? *t : utils::Time{};
}

// Runs simple-protocol SQL and gives every value as text ("<null>" for NULL),
// row by row; fails the test on error.
std::vector<std::vector<std::string>> Query(Conn& c, const std::string& sql);
std::string QueryOne(Conn& c, const std::string& sql);

// The sort value of a recordings row for a column id; nullopt is NULL.
// Categories hold ASCII letters only in the tests, where lower-casing orders
// as the case-insensitive collation does.
std::optional<std::string> SortValue(const sqlc::GetCadRecordingsRow& r, const std::string& col);

// A fresh database owned by a fresh role whose password holds a quote, a
// backslash and a blank; both are dropped again on destruction.
class ScratchDatabase {
 public:
  static std::unique_ptr<ScratchDatabase> Create(const Credentials& admin);
  ~ScratchDatabase();

  const std::string& name() const { return name_; }
  // Credentials of the role that owns the database.
  const Credentials& Owner() const { return owner_; }
  ClientOptions Options() const;
  // A connection to the database as its owner.
  std::unique_ptr<Conn> Connect() const;

 private:
  Credentials admin_;
  Credentials owner_;
  std::string name_;
};

// Skips without a server; otherwise a scratch database and a client on it.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // CreateSchema and Migrate on the fixture's client, asserting success.
  void MigrateOrFail();

  std::unique_ptr<ScratchDatabase> db_;
  std::shared_ptr<ClientImpl> client_;
  std::unique_ptr<Conn> sql_;  // for checks, as the owner
};

// A PgTest whose database has the schema and every migration, then the
// fixture's own rows (Seed).
class MigratedPgTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MigrateOrFail();
    Seed();
  }
  virtual void Seed() {}
};

// The store tests' fixture: a migrated database and, on first use, a second
// one beside it, for comparing what two ways of storing the same rows leave.
class StorePgTest : public MigratedPgTest {
 protected:
  void TearDown() override;
  // A client of the second database, migrated; null (and the test failed)
  // when it cannot be had.
  ClientImpl* Twin();
  // A connection to the second database as its owner.
  std::unique_ptr<Conn> ConnectTwin();

 private:
  std::unique_ptr<ScratchDatabase> twinDb_;
  std::shared_ptr<ClientImpl> twin_;
};

}  // namespace olvaris::db::testing
