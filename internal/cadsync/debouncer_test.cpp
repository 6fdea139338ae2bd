#include "internal/cadsync/debouncer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/cadsync/testing/fakes.h"
#include "internal/testutil/manual_clock.h"
#include "internal/testutil/testutil.h"

namespace olvaris::cadsync {
namespace {

using namespace std::chrono_literals;

using testutil::ManualClock;
using testutil::WaitUntil;

using testing::FlushDebouncer;

TEST(DebouncerTest, EachCallRestartsTheTimer) {
  ManualClock clock;
  Debouncer d(clock);
  std::atomic<int> runs{0};
  std::atomic<utils::Clock::TimePoint> firedAt{};
  utils::Clock::TimePoint lastCall;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) clock.Advance(30ms);
    lastCall = clock.Now();
    d.Debounce("a.csv", 250ms, [&] {
      firedAt = clock.Now();
      ++runs;
    });
  }
  clock.Advance(249ms);
  FlushDebouncer(d);
  EXPECT_EQ(runs.load(), 0);  // the calls before the last one set no timer of their own
  clock.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  clock.Advance(300ms);
  FlushDebouncer(d);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(firedAt.load(), lastCall + 250ms);
  EXPECT_EQ(d.Pending(), 0u);
}

// A slow action holds up no timer (the others still fire on time) but the
// actions themselves run one after the other, in firing order.
TEST(DebouncerTest, SlowActionDelaysLaterActionsButNoTimer) {
  ManualClock clock;
  Debouncer d(clock);
  testing::Gate gate;
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](const char* k) {
    std::lock_guard lk(mu);
    ran.push_back(k);
  };
  d.Debounce("a", 10ms, [&] {
    gate.Wait();
    note("a");
  });
  d.Debounce("b", 30ms, [&] { note("b"); });
  clock.Advance(10ms);
  ASSERT_TRUE(WaitUntil([&] { return d.Pending() == 1 && d.Fired() == 1; }));
  clock.Advance(20ms);
  ASSERT_TRUE(WaitUntil([&] { return d.Pending() == 0 && d.Fired() == 2; }));
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(ran.empty());  // b fired but waits behind a
  }
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return d.Fired() == 0; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

// Thousands of fired actions waiting behind a blocked one cost no threads,
// and they run on one thread in the order their timers fell due.
TEST(DebouncerTest, FloodOfFiredActionsKeepsTheThreadCountFlat) {
  constexpr int kKeys = 3000;
  ManualClock clock;
  Debouncer d(clock);
  testing::Gate gate;
  std::mutex mu;
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  const std::size_t before = testutil::ThreadCount();
  for (int i = 0; i < kKeys; ++i)
    d.Debounce("k" + std::to_string(i), 1ms, [&, i] {
      gate.Wait(30s);
      std::lock_guard lk(mu);
      ran.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
  clock.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return d.Pending() == 0; }, 10s));
  EXPECT_EQ(d.Fired(), static_cast<std::size_t>(kKeys));
  EXPECT_LE(testutil::ThreadCount(), before + 2);  // the timer thread and the action thread
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return d.Fired() == 0; }, 10s));
  std::vector<int> expected(kKeys);
  for (int i = 0; i < kKeys; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(threads.size(), 1u);
}

TEST(DebouncerTest, StopAllCancelsPending) {
  ManualClock clock;
  Debouncer d(clock);
  std::atomic<int> runs{0};
  for (const char* k : {"a", "b", "c"}) d.Debounce(k, 1h, [&] { ++runs; });
  EXPECT_EQ(d.Pending(), 3u);
  d.StopAll();
  EXPECT_EQ(d.Pending(), 0u);
  EXPECT_EQ(d.Fired(), 0u);  // gone, not fired
  clock.Advance(2h);
  FlushDebouncer(d);
  EXPECT_EQ(runs.load(), 0);
  // Usable again afterwards.
  d.Debounce("a", 10ms, [&] { ++runs; });
  clock.Advance(10ms);
  EXPECT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
}

// Timers superseded just as they fall due must never take their successor
// with them: the last call for a key always runs exactly once. The time is
// moved to just before, onto or past the first timer's due time and the
// second call races the timer thread that wakes for it.
TEST(DebouncerTest, SupersededTimerNeverRemovesItsSuccessor) {
  ManualClock clock;
  Debouncer d(clock);
  constexpr int kRounds = 200;
  std::vector<std::atomic<int>> last(kRounds);
  std::atomic<int> stale{0};
  for (int r = 0; r < kRounds; ++r) {
    const std::string key = "k" + std::to_string(r % 4);
    d.Debounce(key, 1ms, [&] { ++stale; });
    clock.Advance(std::chrono::microseconds(900 + (r % 5) * 50));
    d.Debounce(key, 5ms, [&, r] { ++last[r]; });
    clock.Advance(5ms);
    ASSERT_TRUE(WaitUntil([&] { return last[r].load() == 1; }, 2s)) << "round " << r;
  }
  for (int r = 0; r < kRounds; ++r) EXPECT_EQ(last[r].load(), 1);
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(DebouncerTest, DestroyWhilePending) {
  std::atomic<int> runs{0};
  ManualClock clock;
  {
    Debouncer d(clock);
    d.Debounce("a", 1h, [&] { ++runs; });
  }
  // Both threads are joined by now: an action not run yet never runs.
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace olvaris::cadsync
