/*
 * Tests the connection settings and the pool. The first two tests need no server: one checks that
 * settings reach libpq as separate pairs and that Scrub masks a secret, the other that creating a
 * client does not connect and that its first error does not carry the password. The rest use the
 * PgTest fixture, which supplies db_, client_ and sql_. They cover passwords with a quote and a
 * backslash, Acquire blocking at maxConns, Close refusing work with Errc::ClosedPool while waiting
 * for a lease, replacement of a terminated session, and times read back in UTC.
 */
#include "internal/db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/db/testing/fixtures.h"
#include "internal/testutil/testutil.h"

namespace olvaris::db {
namespace {

using namespace std::chrono_literals;
using testing::PgTest;
using testing::QueryOne;

// Each value carries a quote, a backslash or "key=value" text, and each must come back verbatim
// under its own key. That shows no value is parsed into extra settings such as a second host or
// dbname. Ports 0 and 70000 are both refused.
TEST(DbConnectParams, ValuesAreNeverParsed) {
  Credentials c{"db.local", 5432, "u", "a' host=evil \\"};
  auto p = MakeConnectParams(c, "name dbname=other");
  ASSERT_TRUE(p.ok());
  std::map<std::string, std::string> m(p->settings.begin(), p->settings.end());
  EXPECT_EQ(m["password"], "a' host=evil \\");
  EXPECT_EQ(m["host"], "db.local");
  EXPECT_EQ(m["dbname"], "name dbname=other");
  EXPECT_EQ(m["port"], "5432");
  EXPECT_FALSE(MakeConnectParams({"h", 0, "u", "p"}, "d").ok());
  EXPECT_FALSE(MakeConnectParams({"h", 70000, "u", "p"}, "d").ok());
  // Scrub resumes its search after each inserted "xxxxx", so both occurrences of "secret" are
  // masked and the replacement text is never searched again.
  EXPECT_EQ(Scrub("a secret here, secret", "secret"), "a xxxxx here, xxxxx");
}

TEST(DbPoolNoServer, OpeningDoesNotConnect) {
  // Nothing listens on port 1: creating the client succeeds, the first
  // statement fails, and the error does not carry the password.
  auto c = NewClient({"127.0.0.1", 1, "nobody", "sup3r-secret-pw"});
  ASSERT_TRUE(c.ok());
  auto id = (*c)->StoreSync(utils::Time::Now());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message().find("sup3r-secret-pw"), std::string::npos) << id.error().message();
  // Stats::total counts connections that are open or opening, so a failed Conn::Open must hand its
  // slot back; otherwise it would read 1 here.
  EXPECT_EQ((*c)->pool().GetStats().total, 0);  // the failed attempt does not hold a slot
  (*c)->Close();
}

class DbPool : public PgTest {};

TEST_F(DbPool, PasswordWithQuoteAndBackslashConnects) {
  ASSERT_NE(db_->Owner().Password.find('\''), std::string::npos);
  ASSERT_NE(db_->Owner().Password.find('\\'), std::string::npos);
  EXPECT_TRUE(client_->CreateSchema().ok());
}

TEST_F(DbPool, WrongPasswordErrorHidesIt) {
  Credentials bad = db_->Owner();
  bad.Password = "wrong-" + bad.Password;
  auto c = NewClient(bad, db_->Options());
  ASSERT_TRUE(c.ok());
  auto err = (*c)->CreateSchema();
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("password authentication failed"), std::string::npos) << err.message();
  EXPECT_EQ(err.message().find(bad.Password), std::string::npos) << err.message();
}

// With maxConns 2 and both leases held, a third Acquire has to wait. Releasing one lease lets it
// finish, and total staying at 2 shows that the released connection was reused and no third one
// was opened.
TEST_F(DbPool, AcquireWaitsAtTheLimit) {
  auto params = MakeConnectParams(db_->Owner(), db_->name());
  ASSERT_TRUE(params.ok());
  Pool pool(*params, PoolOptions{.maxConns = 2});
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  // The lambda keeps only ok(), so the lease it acquired is destroyed inside the task and returned
  // to the pool before get() is called.
  auto third = std::async(std::launch::async, [&] { return pool.Acquire().ok(); });
  EXPECT_EQ(third.wait_for(150ms), std::future_status::timeout);
  a->Release();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(pool.GetStats().total, 2);
}

TEST_F(DbPool, CloseWaitsForLoansAndIsIdempotent) {
  auto lease = client_->pool().Acquire();
  ASSERT_TRUE(lease.ok());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    client_->Close();
    closed = true;
  });
  // Closing has begun once new work is refused; it still waits for the lease.
  EXPECT_TRUE(testutil::WaitUntil([&] {
    // A successful Acquire made before Close starts is dropped when r goes out of scope, so the
    // polling never keeps a second loan that would hold Close up.
    auto r = client_->pool().Acquire();
    return !r.ok() && r.error().Is(Errc::ClosedPool);
  }));
  EXPECT_FALSE(closed);
  lease->Release();
  closer.join();
  EXPECT_TRUE(closed);
  // A second Close must return at once. The stores that follow must fail with ClosedPool, with
  // exactly kClosedPoolText as the message, and a total of 0 shows every connection was closed.
  client_->Close();
  auto id = client_->StoreDispatch({});
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(id.error().Is(Errc::ClosedPool)) << id.error().message();
  EXPECT_EQ(id.error().message(), kClosedPoolText);
  EXPECT_EQ(client_->pool().GetStats().total, 0);
}

TEST_F(DbPool, LostConnectionIsReplaced) {
  auto params = MakeConnectParams(db_->Owner(), db_->name());
  ASSERT_TRUE(params.ok());
  // healthCheckAfterIdle of 0 means the idle connection is checked before it is reused. With
  // maxConns 1, Run below can only get that same connection or a replacement for it.
  Pool pool(*params, PoolOptions{.maxConns = 1, .healthCheckAfterIdle = std::chrono::seconds(0)});
  std::string pid;
  {
    auto l = pool.Acquire();
    ASSERT_TRUE(l.ok());
    pid = QueryOne(**l, "SELECT pg_backend_pid()");
  }
  // Waits until the session has ended (and with it its socket).
  EXPECT_EQ(QueryOne(*sql_, "SELECT pg_terminate_backend(" + pid + ", 5000)"), "t");
  static constexpr sqlc::Statement kPid{"pid", "SELECT pg_backend_pid()"};
  auto r = pool.Run(kPid, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A different backend pid shows that the terminated session was dropped and a new connection
  // opened, and that Run succeeded on it.
  EXPECT_NE(std::string((*r)->Text(0, 0)), pid);
}

TEST_F(DbPool, TimesComeBackInUtc) {
  MigrateOrFail();
  auto t = utils::ParseRfc3339("2026-03-01T10:00:00.123456+02:00");
  ASSERT_TRUE(t.ok());
  auto id = client_->StoreSync(*t);
  ASSERT_TRUE(id.ok()) << id.error().message();
  auto s = client_->GetCadSync();
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->ID, *id);
  // 10:00 at +02:00 comes back as 08:00Z, and the six fractional digits survive the round trip.
  EXPECT_EQ(utils::FormatRfc3339(s->FileUpdatedTime), "2026-03-01T08:00:00.123456Z");
}

}  // namespace
}  // namespace olvaris::db
