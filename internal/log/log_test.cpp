/*
 * Checks the logger's line format, filtering and fatal path through a Writer that records each
 * line and counts flushes. Body checks the timestamp's shape and then removes it, so exact lines
 * can be compared. The fatal tests install ThrowExit as the exit hook, so Fatal throws instead of
 * ending the process, and they clear the hook afterwards. Several tests replace the process-wide
 * logger with SetOutput, so they share that state. The death test and the concurrency test cover a
 * real exit while another thread runs and whole lines under contention.
 */
#include "internal/log/log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stop_token>
#include <thread>

#include "internal/log/detail/exit.h"
#include "internal/utils/json.h"

using namespace olvaris;
using Json = utils::json::Json;

namespace {

// The mutex guards lines because one test writes from four threads. The flushes counter has no
// guard and is read only in single-threaded tests.
struct Captured : log::Writer {
  std::mutex mu;
  std::vector<std::string> lines;
  int flushes = 0;
  void Write(std::string_view l) override {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  }
  void Flush() override { ++flushes; }
};

struct ExitCalled {
  int code;
};
// Because this throws, control leaves FatalImpl before it reaches std::_Exit, and the test can
// catch the exit code.
[[noreturn]] void ThrowExit(int code) { throw ExitCalled{code}; }

// The line without its timestamp, which the tests check separately.
std::string Body(const std::string& line) {
  // The pattern also consumes the opening brace and the comma after the timestamp, which is why
  // "{" is put back. For example, {"timestamp":"…Z","level":"INFO"…} becomes {"level":"INFO"…}.
  static const std::regex ts(R"(^\{"timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z",)");
  EXPECT_TRUE(std::regex_search(line, ts)) << line;
  EXPECT_EQ(line.back(), '\n');
  return "{" + std::regex_replace(line, ts, "", std::regex_constants::format_first_only);
}

struct FakeAzure : log::AzureClient {
  std::vector<std::string> sent;
  bool closed = false;
  utils::Error fail;
  // Records "name:message" for each crash and returns fail, which lets a test choose whether
  // sending succeeds.
  utils::Error SendCrash(const std::string& name, const utils::Error& err) override {
    sent.push_back(name + ":" + err.message());
    return fail;
  }
  void Close() override { closed = true; }
};

}  // namespace

// "odd" drops the trailing key "b". "non-text key" skips both 5 and "x". "sorted" orders only the
// top-level keys, while the nested object keeps z before y. An Error used as a value becomes its
// message text.
TEST(Logger, PairRules) {
  struct Case {
    const char* name;
    std::vector<log::Arg> pairs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, R"({"level":"INFO","message":"m"})"},
      {"text", {"command", "stop"}, R"({"level":"INFO","message":"m","data":{"command":"stop"}})"},
      {"odd", {"a", 1, "b"}, R"({"level":"INFO","message":"m","data":{"a":1}})"},
      {"non-text key", {5, "x", "k", "v"}, R"({"level":"INFO","message":"m","data":{"k":"v"}})"},
      {"later wins", {"k", 1, "k", 2}, R"({"level":"INFO","message":"m","data":{"k":2}})"},
      {"sorted",
       {"b", true, "a", 1.5, "c", Json::object({{"z", 1}, {"y", 2}})},
       R"({"level":"INFO","message":"m","data":{"a":1.5,"b":true,"c":{"z":1,"y":2}}})"},
      {"only non-text key", {1, 2}, R"({"level":"INFO","message":"m"})"},
      {"error value", {"err", utils::Error("boom")}, R"({"level":"INFO","message":"m","data":{"err":"boom"}})"},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<Captured>();
    log::Logger l(w, log::kInfo);
    l.Log(log::kInfo, "m", nullptr, c.pairs);
    ASSERT_EQ(w->lines.size(), 1u) << c.name;
    EXPECT_EQ(Body(w->lines[0]), c.want + "\n") << c.name;
  }
}

TEST(Logger, LevelsErrorAndEscaping) {
  auto w = std::make_shared<Captured>();
  log::Logger l(w, log::kInfo);
  l.Warn("w");
  l.Error("e", utils::Error("bad \"thing\"\n"), "file", std::string("x\xff.csv"));
  l.Error("no error", utils::Error());
  l.Info("<tag> & \x01");
  ASSERT_EQ(w->lines.size(), 4u);
  EXPECT_EQ(Body(w->lines[0]), "{\"level\":\"WARN\",\"message\":\"w\"}\n");
  EXPECT_EQ(Body(w->lines[1]),
            "{\"level\":\"ERROR\",\"message\":\"e\",\"data\":{\"file\":\"x\xEF\xBF\xBD.csv\"},"
            "\"error\":{\"message\":\"bad \\\"thing\\\"\\n\"}}\n");
  EXPECT_EQ(Body(w->lines[2]), "{\"level\":\"ERROR\",\"message\":\"no error\"}\n");
  EXPECT_EQ(Body(w->lines[3]), "{\"level\":\"INFO\",\"message\":\"<tag> & \\u0001\"}\n");
  // Every line is one valid JSON object.
  for (const auto& line : w->lines) EXPECT_TRUE(utils::json::Parse(line).ok()) << line;
}

TEST(Logger, ParseLevelIsExact) {
  EXPECT_EQ(log::ParseLevel("debug"), -4);
  EXPECT_EQ(log::ParseLevel("info"), 0);
  EXPECT_EQ(log::ParseLevel("warn"), 4);
  EXPECT_EQ(log::ParseLevel("error"), 8);
  EXPECT_EQ(log::ParseLevel("fatal"), 9);
  EXPECT_EQ(log::ParseLevel("WARN"), 0);
  EXPECT_EQ(log::ParseLevel(""), 0);
  EXPECT_EQ(log::ParseLevel("warning"), 0);
}

// Each case installs a fresh default logger. Where the minimum is info or lower, the first
// captured line is the INFO announcement; "WARN" is not lower-cased, so it behaves as info.
TEST(Logger, MinimumLevelFilters) {
  struct Case {
    const char* level;
    std::vector<std::string> want;  // levels written, after the announcement line if any
  };
  const Case cases[] = {
      {"debug", {"INFO", "INFO", "WARN", "ERROR"}},
      {"WARN", {"INFO", "INFO", "WARN", "ERROR"}},  // not lower-cased here: info
      {"warn", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
      {"fatal", {}},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<Captured>();
    log::SetOutput(w, c.level);
    log::Info("i");
    log::Warn("w");
    log::Error("e", utils::Error("x"));
    std::vector<std::string> got;
    for (const auto& line : w->lines) got.push_back((*utils::json::Parse(line))["level"].get<std::string>());
    EXPECT_EQ(got, c.want) << c.level;
    // At warn and error the announcement is filtered out, and at fatal nothing at all is written,
    // so only the other cases can check its text.
    if (!w->lines.empty() && std::string(c.level) != "warn" && std::string(c.level) != "error") {
      EXPECT_NE(w->lines[0].find(std::string("\"Log level is set to: ") + c.level + "\""), std::string::npos);
    }
  }
  // Leaves an info-level default on a throwaway writer, so later tests do not log into this case's
  // capture.
  log::SetOutput(std::make_shared<Captured>(), "info");
}

TEST(Logger, FatalWithoutTelemetry) {
  auto w = std::make_shared<Captured>();
  // At "fatal" both the announcement and everything else are filtered, so the only captured line
  // is Fatal's own. The new logger has no telemetry attached.
  log::SetOutput(w, "fatal");
  log::detail::SetExitForTesting(ThrowExit);
  int code = 0;
  try {
    log::Fatal("insufficient arguments", utils::Error());
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  log::detail::SetExitForTesting(nullptr);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(w->lines.size(), 1u);
  EXPECT_EQ(Body(w->lines[0]), "{\"level\":\"FATAL\",\"message\":\"insufficient arguments\"}\n");
  EXPECT_GE(w->flushes, 1);
}

// lines[0] is the announcement and lines[1] is the fatal line. When sending fails, lines[2] is the
// telemetry error, which is logged after the fatal line.
TEST(Logger, FatalSendsCrashAndClosesClient) {
  for (bool sendFails : {false, true}) {
    auto w = std::make_shared<Captured>();
    log::SetOutput(w, "info");
    auto azure = std::make_shared<FakeAzure>();
    if (sendFails) azure->fail = utils::Error("no network");
    log::EnableTelemetry(azure);
    log::detail::SetExitForTesting(ThrowExit);
    EXPECT_THROW(log::Fatal("failed to read api key", utils::Error("denied"), "k", "v"), ExitCalled);
    log::detail::SetExitForTesting(nullptr);
    EXPECT_EQ(azure->sent, std::vector<std::string>{"FatalError:denied"});
    EXPECT_TRUE(azure->closed);
    ASSERT_EQ(w->lines.size(), sendFails ? 3u : 2u);
    EXPECT_EQ(Body(w->lines[1]),
              "{\"level\":\"FATAL\",\"message\":\"failed to read api key\",\"data\":{\"k\":\"v\"},"
              "\"error\":{\"message\":\"denied\"}}\n");
    if (sendFails) {
      EXPECT_EQ(Body(w->lines[2]),
                "{\"level\":\"ERROR\",\"message\":\"Failed to send crash telemetry\",\"error\":{\"message\":\"no "
                "network\"}}\n");
    }
  }
  // A new output drops the attachment.
  auto w = std::make_shared<Captured>();
  // SetOutput builds a new logger without telemetry, so only the announcement and the fatal line
  // appear.
  log::SetOutput(w, "info");
  log::detail::SetExitForTesting(ThrowExit);
  EXPECT_THROW(log::Fatal("x", utils::Error()), ExitCalled);
  log::detail::SetExitForTesting(nullptr);
  EXPECT_EQ(w->lines.size(), 2u);
}

TEST(LoggerDeathTest, FatalExitsWithCodeOne) {
  // The threadsafe style re-runs the test binary for the child, which is the mode Google Test
  // recommends when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrWriter(), "info");
        // Another thread still running must not keep the process alive:
        // Fatal ends it before this thread is ever asked to stop.
        std::jthread running([](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any stopped;
          std::unique_lock lk(mu);
          // The predicate is always false, so the thread returns only when a stop is requested.
          // That would happen in the jthread destructor, which std::_Exit never runs.
          stopped.wait(lk, stop, [] { return false; });
        });
        log::Fatal("failed to determine if we are running in service", utils::Error("x"));
      },
      testing::ExitedWithCode(1),
      "\"level\":\"FATAL\",\"message\":\"failed to determine if we are running in service\"");
}

// Four threads each write 200 lines, giving 800. Every captured line must parse as a whole JSON
// object.
TEST(Logger, ConcurrentLinesNeverInterleave) {
  auto w = std::make_shared<Captured>();
  log::Logger l(w, log::kInfo);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l.Info("line", "t", t, "i", i);
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(w->lines.size(), 800u);
  for (const auto& line : w->lines) ASSERT_TRUE(utils::json::Parse(line).ok()) << line;
}
