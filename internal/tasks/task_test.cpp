/*
 * Checks the crash hook: a task that returns logs nothing, an escaping std::exception reaches the
 * fatal log entry with its what() text and exit code 1, and any other thrown value is logged as
 * "unknown".
 */
#include "internal/tasks/task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/log/detail/exit.h"
#include "internal/log/log.h"
#include "internal/tasks/taskgroup.h"

using namespace olvaris;

namespace {

struct Captured : log::Writer {
  std::vector<std::string> lines;
  void Write(std::string_view l) override { lines.emplace_back(l); }
};

struct ExitCalled {
  int code;
};

// Replaces the process exit with a throw, so the test outlives the fatal path and can read the
// exit code.
[[noreturn]] void ThrowExit(int code) { throw ExitCalled{code}; }

}  // namespace

TEST(Task, NormalEndLogsNothing) {
  auto w = std::make_shared<Captured>();
  log::SetOutput(w, "error");
  tasks::TaskGroup group;
  group.Go([](std::stop_token) {});
  group.Wait();
  EXPECT_TRUE(w->lines.empty());
}

TEST(Task, EscapingExceptionBecomesFatalWithCrashTelemetry) {
  auto w = std::make_shared<Captured>();
  log::SetOutput(w, "info");
  log::detail::SetExitForTesting(ThrowExit);
  int code = 0;
  try {
    tasks::RecoverAndSendCrashTelemetry([] { throw std::runtime_error("index out of range"); });
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  log::detail::SetExitForTesting(nullptr);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(w->lines.size(), 2u);
  EXPECT_NE(w->lines[1].find(
                R"("level":"FATAL","message":"Sending crash telemetry","error":{"message":"index out of range"}})"),
            std::string::npos)
      << w->lines[1];
}

TEST(TaskDeathTest, ThreadCrashExitsWithCodeOne) {
  // The threadsafe style re-runs the test binary for the death test, which is needed because the
  // group starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Throwing an int is not a std::exception, so the logged message is "unknown".
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrWriter(), "info");
        tasks::TaskGroup group;
        group.Go([](std::stop_token) { throw 42; });
        group.Wait();
      },
      testing::ExitedWithCode(1), "\"error\":\\{\"message\":\"unknown\"\\}");
}
