/*
 * Checks that WaitGroup::Wait returns only after every Done, and that WaitFor times out while the
 * count stays above zero.
 */
#include "internal/tasks/waitgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/testutil/testutil.h"

using namespace olvaris::tasks;
using namespace std::chrono_literals;

TEST(WaitGroup, WaitsForAllAndTimesOut) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(1ms));  // zero already
  wg.Add(3);
  std::atomic<int> done{0};
  olvaris::testutil::BlockProbe waiting;  // the work is done only once Wait waits for it
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      EXPECT_TRUE(waiting.WaitBlocked());
      ++done;
      wg.Done();
    });
  waiting.Mark();
  wg.Wait();
  EXPECT_EQ(done, 3);
  for (auto& t : ts) t.join();
  // An Add after the count reached zero makes WaitFor block again until the matching Done.
  wg.Add();
  EXPECT_FALSE(wg.WaitFor(20ms));
  wg.Done();
  EXPECT_TRUE(wg.WaitFor(1ms));
}
