#include "internal/utils/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/testutil/manual_clock.h"
#include "internal/testutil/testutil.h"

namespace olvaris::utils {
namespace {

using namespace std::chrono_literals;
using testutil::ManualClock;
using testutil::WaitUntil;

TEST(SteadyClock, FollowsTheSteadyClockAndStops) {
  Clock& c = SteadyClock();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(c.Now(), before);
  EXPECT_TRUE(c.SleepUntil({}, c.Now()));  // a time that has come: no wait

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(c.SleepUntil(stop.get_token(), c.Now() + 1h));

  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  c.WaitUntil(cv, lk, c.Now());
  EXPECT_TRUE(lk.owns_lock());
}

// A task still running while the program exits (the process-wide NATS
// client's connect task, until the exit handler stops it) goes on sleeping
// on the steady clock while the statics are destroyed.
TEST(SteadyClockDeathTest, OutlivesTheStaticsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) SteadyClock().SleepUntil({}, SteadyClock().Now());
        }).detach();
        std::this_thread::sleep_for(10ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Sleepers wake when the time is moved to their deadline, not before, and a
// stop ends the sleep at once.
TEST(ManualClock, SleepersWakeAtTheirTime) {
  ManualClock clock;
  const auto t0 = clock.Now();
  std::atomic<int> woke{0};
  std::atomic<bool> slept{false};
  std::thread sleeper([&] {
    slept = clock.SleepUntil({}, t0 + 10ms);
    ++woke;
  });
  ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(t0 + 10ms); }));
  clock.Advance(9ms);
  EXPECT_EQ(clock.Now(), t0 + 9ms);
  EXPECT_TRUE(clock.Awaits(t0 + 10ms));
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_TRUE(slept.load());
  EXPECT_FALSE(clock.Awaits(t0 + 10ms));

  std::stop_source stop;
  std::thread stopped([&] { slept = clock.SleepUntil(stop.get_token(), clock.Now() + 1h); });
  ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(t0 + 10ms + 1h); }));
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(slept.load());
}

// A condition-variable waiter that looks at the time in a loop leaves it
// once the time has been moved on far enough.
TEST(ManualClock, ConditionWaitersSeeTheTimeMoveOn) {
  ManualClock clock;
  const auto due = clock.Now() + 1s;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    std::unique_lock lk(mu);
    while (clock.Now() < due) clock.WaitUntil(cv, lk, due);
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(due); }));
  clock.Advance(999ms);
  EXPECT_FALSE(done.load());
  clock.Advance(1ms);
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(clock.Awaits(due));
}

}  // namespace
}  // namespace olvaris::utils
