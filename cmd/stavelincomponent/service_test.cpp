/*
 * Tests the service program's path resolution, its command table and the run loop of the service
 * handler. The path tests build files in a fresh temporary folder and give ExePathOf each started
 * path, expecting either the resolved path or the exact error text. The run-loop test puts in a
 * wiring task that only waits for "remove" on the stop channel. It then drives Execute on another
 * thread through the change-request channel, and afterwards reads every status report and the
 * captured log lines.
 */
#include "cmd/stavelincomponent/service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "cmd/stavelincomponent/detail/run.h"
#include "cmd/stavelincomponent/entry.h"
#include "internal/log/log.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

namespace olvaris::stavelincomponent {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;
using platform::ServiceStatus;

// Each test gets its own temporary folder; dir_ is declared after tmp_ so that it is initialised
// from the folder already made.
class ComponentExePathTest : public ::testing::Test {
 protected:
  // Makes the parent folders first, then writes a one-byte file, so any relative path can be
  // touched.
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << "x";
  }
  testutil::TempDir tmp_{"olvaris-exe-"};
  const std::string dir_ = tmp_.Path();
};

TEST_F(ComponentExePathTest, ResolvesThePathAsStarted) {
  Touch("bin/QuembraOlvaris");
  Touch("win/QuembraOlvaris.exe");
  Touch("dotted.dir/prog.exe");
  Touch("both/QuembraOlvaris.exe");
  // The program's bare name here is a folder, and the case below expects the .exe, so a folder
  // under the bare name is not taken for the program.
  fs::create_directories(dir_ + "/both/QuembraOlvaris");  // a folder beside the .exe
  fs::create_directories(dir_ + "/folder.d");
  const std::string d = dir_;
  struct Case {
    std::string started;
    std::string want;   // the path, when it resolves
    std::string error;  // else the error text
  };
  // "dotted.dir/prog" shows that a dot in a folder name is no extension. "folder.d" has one, so no
  // ".exe" is tried and the folder itself is refused. For "bin/missing" neither name exists, and
  // the error names the ".exe" path, the last one tried.
  const Case cases[] = {
      {d + "/bin/QuembraOlvaris", d + "/bin/QuembraOlvaris", ""},
      {d + "/bin/../bin/./QuembraOlvaris", d + "/bin/QuembraOlvaris", ""},
      {d + "/win/QuembraOlvaris", d + "/win/QuembraOlvaris.exe", ""},
      {d + "/dotted.dir/prog", d + "/dotted.dir/prog.exe", ""},
      {d + "/both/QuembraOlvaris", d + "/both/QuembraOlvaris.exe", ""},
      {d + "/folder.d", "", d + "/folder.d is directory"},
      {d + "/bin/missing.exe", "", "stat " + d + "/bin/missing.exe: No such file or directory"},
      {d + "/bin/missing", "", "stat " + d + "/bin/missing.exe: No such file or directory"},
      {"", "", "program path is empty"},
  };
  for (const auto& c : cases) {
    auto got = ExePathOf(c.started);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.started << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.started;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The working folder belongs to the whole process, so it is put back before any assertion can end
// the test early.
TEST_F(ComponentExePathTest, RelativePathIsMadeAbsolute) {
  Touch("QuembraOlvaris");
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  auto got = ExePathOf("QuembraOlvaris");
  fs::current_path(old);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dir_ + "/QuembraOlvaris");
}

TEST(ComponentCommandTableTest, WordsInOrderAndUnknownWordQuoted) {
  std::vector<std::string> words;
  for (const auto& c : CommandTable()) words.emplace_back(c.word);
  EXPECT_EQ(words,
            (std::vector<std::string>{"install", "remove", "start", "stop", "pause", "continue", "debug", "backup"}));
  const std::pair<std::string, std::string> cases[] = {
      {"frobnicate", "command \"frobnicate\" went do default"},
      {"a\"b\\c", "command \"a\\\"b\\\\c\" went do default"},
      {"tab\t", "command \"tab\\t\" went do default"},
      {"", "command \"\" went do default"},
  };
  // The unknown word is quoted with Go-style escapes: quote and backslash get a backslash, and a
  // tab becomes \t.
  for (const auto& [word, want] : cases) EXPECT_EQ(runCommand(word).message(), want) << word;
  ::unsetenv("STAVELIN_BACKUP_PATH");
  EXPECT_EQ(runCommand("backup").message(), "environment variable \"STAVELIN_BACKUP_PATH\" not set");
}

// A status with only state and accepted controls set, the form the reports are compared in.
ServiceStatus St(ServiceState s, std::uint32_t accepts = 0) {
  ServiceStatus st;
  st.state = s;
  st.accepts = accepts;
  return st;
}

// Stop arrives as a pause, continue, interrogate, unknown command 200 and stop follow; the
// expected reports show that interrogate and the unknown command each repeat the request's current
// status (Paused, accepts 7).
TEST(ComponentExecuteTest, RunLoopReportsEveryChange) {
  // The real wiring needs the Stavelin server; the loop needs only the stop.
  detail::SetWiringTaskForTesting([](utils::Channel<std::string>& stopChan) {
    while (auto msg = stopChan.Receive())
      if (*msg == "remove") break;
  });
  auto capture = testutil::CaptureLog("info");
  platform::ChangeRequests requests(0);
  // Room for every report of the run, as they are read only after Execute has returned.
  platform::StatusReports reports(64);
  stavelinComponentService svc;
  // Execute blocks until the stop, so it runs on its own thread while this one sends requests.
  auto result = std::async(std::launch::async, [&] { return svc.Execute({"QuembraOlvaris"}, requests, reports); });

  const ServiceStatus paused = St(ServiceState::Paused, 7);
  for (std::uint32_t cmd : {platform::kControlPause, platform::kControlContinue, platform::kControlInterrogate, 200u,
                            platform::kControlStop}) {
    platform::ChangeRequest r;
    r.cmd = cmd;
    r.currentStatus = paused;  // what interrogate repeats
    ASSERT_TRUE(requests.SendFor(r, std::chrono::seconds(5))) << cmd;
  }
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), (std::pair<bool, std::uint32_t>{false, 0}));

  std::vector<ServiceStatus> got;
  while (auto s = reports.TryReceive()) got.push_back(*s);
  EXPECT_EQ(got, (std::vector<ServiceStatus>{St(ServiceState::StartPending), St(ServiceState::Running, 7),
                                             St(ServiceState::Paused, 7), St(ServiceState::Running, 7), paused, paused,
                                             St(ServiceState::StopPending)}));

  bool unexpected = false;
  for (const auto& line : capture->Parsed()) {
    if (line.value("message", "") == "unexpected control request") {
      unexpected = true;
      EXPECT_EQ(line["level"], "ERROR");
      // The unknown command is logged at ERROR with its number as data.
      EXPECT_EQ(line["data"], utils::json::Json::parse(R"({"command":200})"));
    }
  }
  EXPECT_TRUE(unexpected);
  // Puts the logger back on standard output so later tests do not write into the capture.
  log::SetOutput(log::StdoutWriter(), "info");
}

}  // namespace
}  // namespace olvaris::stavelincomponent
