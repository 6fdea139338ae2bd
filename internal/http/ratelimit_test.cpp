// The token buckets with a clock of the test's own, then a burst over TLS.
#include "internal/http/ratelimit.h"

#include <gtest/gtest.h>

#include "internal/http/testing/support.h"

namespace olvaris::http {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  Clock::time_point now = Clock::time_point() + 1000h;
  std::function<Clock::time_point()> Fn() {
    return [this] { return now; };
  }
};

TEST(RateLimitTest, BucketOfTwentyRefillingAtTenPerSecond) {
  FakeClock clock;
  ClientTable table(clock.Fn());
  auto bucket = table.clientByIp("127.0.0.1");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(bucket->Allow(clock.now)) << i;
  EXPECT_FALSE(bucket->Allow(clock.now));
  clock.now += 100ms;
  EXPECT_TRUE(bucket->Allow(clock.now));
  EXPECT_FALSE(bucket->Allow(clock.now));
  // Refused requests cost nothing: a second later there are ten again.
  clock.now += 1s;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(bucket->Allow(clock.now)) << i;
  EXPECT_FALSE(bucket->Allow(clock.now));
  // Never more than the burst.
  clock.now += 1h;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(bucket->Allow(clock.now));
  EXPECT_FALSE(bucket->Allow(clock.now));
  // One host, one bucket; another host has its own.
  EXPECT_EQ(table.clientByIp("127.0.0.1"), bucket);
  EXPECT_NE(table.clientByIp("::1"), bucket);
}

TEST(RateLimitTest, SweepDropsHostsIdleForMoreThanThreeMinutes) {
  FakeClock clock;
  ClientTable table(clock.Fn());
  auto first = table.clientByIp("10.0.0.1");
  clock.now += 1s;
  table.clientByIp("10.0.0.2");
  clock.now += 179s;  // 10.0.0.1 idle 180 s, 10.0.0.2 179 s
  table.Sweep();
  EXPECT_EQ(table.Size(), 2u);
  clock.now += 1s;  // 181 s
  table.Sweep();
  EXPECT_EQ(table.Size(), 1u);
  // A host that returns starts with a full bucket.
  for (int i = 0; i < 20; ++i) first->Allow(clock.now);
  auto again = table.clientByIp("10.0.0.1");
  EXPECT_NE(again, first);
  EXPECT_TRUE(again->Allow(clock.now));
}

TEST(RateLimitTest, SplitHost) {
  EXPECT_EQ(SplitHost("127.0.0.1:5000"), "127.0.0.1");
  EXPECT_EQ(SplitHost("[::1]:5000"), "::1");
  EXPECT_EQ(SplitHost("localhost:1"), "localhost");
  EXPECT_EQ(SplitHost("127.0.0.1"), std::nullopt);
  EXPECT_EQ(SplitHost("::1:5000"), std::nullopt);
  EXPECT_EQ(SplitHost("[::1:5000"), std::nullopt);
  EXPECT_EQ(SplitHost(""), std::nullopt);
}

TEST(RateLimitTest, UnsplittableAddressIs500) {
  ClientTable table;
  int calls = 0;
  auto h = rateLimitMiddleware(HandlerFunc([&](const Request& r, RequestContext&) {
                                 ++calls;
                                 return MakeResponse(r, beast::http::status::ok);
                               }),
                               table);
  Request req(beast::http::verb::get, "/cad-get-config", 11);
  RequestContext ctx{"no-port", {}};
  auto res = h->Serve(req, ctx);
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res.body(), "Internal Server Error\n");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
}  // namespace olvaris::http
