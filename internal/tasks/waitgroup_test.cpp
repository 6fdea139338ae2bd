#include "internal/tasks/waitgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace olvaris::tasks;
using namespace std::chrono_literals;

TEST(WaitGroup, WaitsForAllAndTimesOut) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(1ms));  // zero already
  wg.Add(3);
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      std::this_thread::sleep_for(20ms);
      ++done;
      wg.Done();
    });
  wg.Wait();
  EXPECT_EQ(done, 3);
  for (auto& t : ts) t.join();
  wg.Add();
  EXPECT_FALSE(wg.WaitFor(20ms));
  wg.Done();
  EXPECT_TRUE(wg.WaitFor(1ms));
}
