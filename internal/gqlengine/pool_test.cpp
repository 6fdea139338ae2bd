// The worker pool's hand-over of posted tasks: a burst wakes as many
// workers as it needs, and nothing posted is left waiting, whether the
// workers were still looking for work or asleep when it came.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/gqlengine/pool.h"
#include "internal/testutil/testutil.h"

namespace olvaris::gqlengine {
namespace {

using namespace std::chrono_literals;

TEST(GqlWorkerPool, BurstsWakeEveryWorkerTheyNeedAndLoseNoTask) {
  constexpr unsigned kThreads = 8;
  constexpr int kSmall = 2000;  // tiny tasks beside the ones that wait for each other
  WorkerPool pool(kThreads);
  // Gaps shorter and longer than a worker looks before it sleeps.
  const std::chrono::microseconds gaps[] = {0us, 20us, 200us, 5ms};
  std::atomic<int> ran{0}, gaveUp{0};
  int posted = 0;
  for (int round = 0; round < 24; ++round) {
    std::this_thread::sleep_for(gaps[round % 4]);
    // Each of these runs only once all of them run at once, so they end
    // only when the burst woke every worker.
    auto arrived = std::make_shared<std::atomic<unsigned>>(0);
    for (unsigned i = 0; i < kThreads; ++i)
      pool.Post([arrived, &ran, &gaveUp] {
        ++*arrived;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (arrived->load() < kThreads)
          if (std::chrono::steady_clock::now() > deadline) {
            ++gaveUp;
            break;
          }
        ++ran;
      });
    for (int i = 0; i < kSmall / 24; ++i) pool.Post([&ran] { ++ran; });
    posted += int(kThreads) + kSmall / 24;
    ASSERT_TRUE(testutil::WaitUntil([&] { return ran.load() == posted; }, 30s))
        << "round " << round << ": " << ran.load() << " of " << posted << " ran";
  }
  EXPECT_EQ(gaveUp.load(), 0) << "a burst left workers asleep";
}

}  // namespace
}  // namespace olvaris::gqlengine
