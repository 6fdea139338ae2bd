/*
 * Checks TaskGroup: a stop reaches sleeping tasks, Wait and the destructor join them, Stop hands
 * out a fresh token, tasks may start further tasks, and a refused thread start leaves the group
 * unchanged. The long tasks here depend on SleepFor returning false as soon as the token is
 * stopped.
 */
#include "internal/tasks/taskgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <system_error>

using namespace olvaris::tasks;
using namespace std::chrono_literals;

TEST(TaskGroup, StopReachesEveryTaskAndWaitJoins) {
  std::atomic<int> ended{0};
  TaskGroup g;
  for (int i = 0; i < 3; ++i)
    g.Go([&](std::stop_token st) {
      while (SleepFor(st, 10s)) {
      }
      ++ended;
    });
  // Every task sleeps 10s at a time, so after 30ms all three still run.
  EXPECT_FALSE(g.WaitFor(30ms));
  const auto start = std::chrono::steady_clock::now();
  g.RequestStop();
  EXPECT_TRUE(g.WaitFor(5s));
  // The 2s bound shows that the sleeps end when the stop is requested rather than running their
  // full 10s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(ended, 3);
  // RequestStop leaves the token stopped; only Stop replaces it.
  EXPECT_TRUE(g.StopRequested());
}

TEST(TaskGroup, DestructorStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    TaskGroup g;
    g.Go([&](std::stop_token st) {
      SleepFor(st, 10s);
      ended = true;
    });
  }
  // The destructor calls Stop, which wakes the 10s sleep and joins the task.
  EXPECT_TRUE(ended);
}

TEST(TaskGroup, StopWaitsThenTakesNewTasksUnderAFreshToken) {
  TaskGroup g;
  std::atomic<int> ended{0};
  g.Go([&](std::stop_token st) {
    while (SleepFor(st, 10s)) {
    }
    ++ended;
  });
  g.Stop();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(g.Running(), 0u);
  EXPECT_FALSE(g.StopRequested());

  std::atomic<bool> sawStop{true};
  g.Go([&](std::stop_token st) { sawStop = st.stop_requested(); });
  g.Wait();
  EXPECT_FALSE(sawStop);
}

TEST(TaskGroup, TasksStartedFromATaskAreOwnedToo) {
  std::atomic<int> ended{0};
  {
    TaskGroup g;
    // Each inner task is counted by Go before the outer task ends, so the destructor's wait covers
    // all 50.
    g.Go([&](std::stop_token) {
      for (int i = 0; i < 50; ++i)
        g.Go([&](std::stop_token st) {
          SleepFor(st, 10s);
          ++ended;
        });
    });
  }
  EXPECT_EQ(ended, 50);
}

TEST(TaskGroup, ManyShortTasksLeaveNothingRunning) {
  TaskGroup g;
  std::atomic<int> ran{0};
  // Each Go joins the threads of tasks that have already ended, so 200 short tasks do not pile up.
  for (int i = 0; i < 200; ++i) g.Go([&](std::stop_token) { ++ran; });
  g.Wait();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(g.Running(), 0u);
}

// A refused thread leaves nothing behind: a group whose Stop waited for a
// task that never started would hang its owner's stop for good.
TEST(TaskGroup, RefusedThreadLeavesTheGroupAsItWas) {
  // On the heap, so that a group that would wait forever can be left behind.
  auto g = std::make_unique<TaskGroup>();
  g->Go([](std::stop_token st) {
    while (SleepFor(st, 10s)) {
    }
  });
  std::atomic<int> ran{0};
  {
    olvaris::tasks::testing::RefuseThreadStarts refuse;
    try {
      g->Go([&](std::stop_token) { ++ran; });
      ADD_FAILURE() << "Go started a refused thread";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    auto err = g->TryGo([&](std::stop_token) { ++ran; });
    EXPECT_TRUE(err.Is(std::errc::resource_unavailable_try_again)) << err.message();
    // After two refused starts, only the first long task is counted.
    EXPECT_EQ(g->Running(), 1u);
  }
  g->RequestStop();
  if (!g->WaitFor(5s)) {
    (void)g.release();
    FAIL() << "the group waits for a task that never started";
  }
  EXPECT_EQ(ran, 0);
  // Stop resets the token, so the TryGo below runs its body under a token that is not stopped.
  g->Stop();

  // Starts work again once threads can be had.
  EXPECT_FALSE(g->TryGo([&](std::stop_token) { ++ran; }));
  g->Wait();
  EXPECT_EQ(ran, 1);
}

TEST(SleepFor, FullSleepWithoutStop) {
  std::stop_source src;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SleepFor(src.get_token(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  src.request_stop();
  // An already stopped token makes SleepFor return false at once, not after 10s.
  EXPECT_FALSE(SleepFor(src.get_token(), 10s));
}
