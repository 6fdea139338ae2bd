/*
 * Tests the installed service program as a black box: each test copies the built program into a
 * temporary install folder whose path has a blank, starts a simulated Stavelin server, points the
 * program at it through a registry file and env.json, then runs command words and checks exit
 * codes, the JSON log lines and the service record. Every run goes through Run, which always
 * points the program at this test's own service database, so tests never touch another record. Log
 * lines are read back from one file per data folder, one JSON object per line, and several tests
 * clear that file first so only one run's lines are counted. TearDown ends any service a test left
 * running before the folder goes, since a live process would otherwise keep files and the record
 * in use.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "internal/platform/service_control.h"
#include "internal/platform/testing/service.h"
#include "internal/testutil/end_hold.h"
#include "internal/testutil/registry_store.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"
#include "internal/utils/process.h"
#include "internal/version/version.h"

// Passed to posix_spawn so the spawned debug run inherits this process's environment, including
// OLVARIS_REGISTRY_FILE set in SetUp.
extern char** environ;

namespace olvaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;
using utils::json::Json;

// Serves as the record's name, the copied program's file name and the base of the lock file the
// second-instance test expects in the install folder.
constexpr const char* kName = "QuembraOlvaris";

// One installation of the program in a temporary folder whose name has a
// blank, with its own data folder and service database.
class ServiceProgramTest : public ::testing::Test {
 protected:
  // Clearing the service marker makes each run a console run unless a test passes the marker back
  // in, and clearing the backup path is what makes the backup case fail with its "not set" error.
  void SetUp() override {
    ::unsetenv(platform::kServiceNameEnv);
    ::unsetenv("STAVELIN_BACKUP_PATH");
    root_ = testutil::MakeTempDir("olvaris-prog");
    inst_ = root_ + "/install dir";
    data_ = root_ + "/data";
    db_ = root_ + "/services";
    fs::create_directories(inst_);
    fs::create_directories(data_);
    program_ = inst_ + "/" + kName;
    // A copy in its own folder gives the program an install path with a blank, so quoting of the
    // recorded path and lookup of env.json beside the program are exercised.
    fs::copy_file(OLVARIS_PROGRAM, program_);
    // A running service registers its pages with the Stavelin server first.
    ASSERT_FALSE(sim_.Start(Json::object()));
    const std::string registry = root_ + "/registry.json";
    // WriteRegistryStore reports failure by returning something true, hence ASSERT_FALSE.
    ASSERT_FALSE(testutil::WriteRegistryStore(registry, sim_.CertPath(), sim_.ApiKey(), inst_ + "/component.p12"));
    ::setenv("OLVARIS_REGISTRY_FILE", registry.c_str(), 1);
    // The program reads env.json from its install folder; stavelinComponentDataPath decides where
    // the log under data_/logs is written.
    WriteEnv(Json{{"stavelinComponentDataPath", data_}, {"logLevel", "INFO"}, {"basePort", sim_.Port() - 4}}.dump());
  }

  void TearDown() override {
    // Runs before the folder is removed, because a service still running would keep the
    // installation and its record in use.
    platform::testing::KillServiceLeftRunning(db_, kName);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void WriteEnv(const std::string& text) { std::ofstream(inst_ + "/env.json") << text; }
  std::string LogPath() const { return data_ + "/logs/olvaris-stavelin-component.log"; }

  // An empty argv0 runs the copied program by full path; a bare name makes PATH just the install
  // folder, so the program is found by search as from a console.
  utils::ProcessResult Run(std::vector<std::string> args, const std::string& argv0 = "",
                           const std::string& workDir = "", std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), argv0.empty() ? program_ : argv0);
    utils::ProcessOptions o;
    o.timeout = 30s;
    o.extraEnv = std::move(env);
    // Set after the caller's env is moved in, so a test cannot point a run at another service
    // database.
    o.extraEnv[platform::kServiceDbEnv] = db_;
    if (!argv0.empty() && argv0.find('/') == std::string::npos) o.extraEnv["PATH"] = inst_;
    o.workDir = workDir;
    auto r = utils::RunProcess(args, o);
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->timedOut);
    // A failed launch gives an empty result, so the test's own expectations fail instead of
    // dereferencing an error.
    return r ? *r : utils::ProcessResult{};
  }

  // A missing log file gives an empty vector; a line that is not JSON fails the test but is
  // skipped, so the other lines are still checked.
  std::vector<Json> LogLines() const {
    std::vector<Json> out;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) {
      auto j = utils::json::Parse(line);
      EXPECT_TRUE(j) << line;
      if (j) out.push_back(*j);
    }
    return out;
  }

  // The lines with this message.
  std::vector<Json> Lines(const std::string& message) const {
    std::vector<Json> out;
    for (const auto& l : LogLines())
      if (l.value("message", "") == message) out.push_back(l);
    return out;
  }

  platform::Service OpenService() {
    auto m = platform::ServiceManager::ConnectAt(db_);
    EXPECT_TRUE(m);
    auto s = m->OpenService(kName);
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }

  // A service marked for deletion goes when its process lets go of the
  // record, a moment after it reports stopped.
  void WaitRecordGone() {
    auto m = platform::ServiceManager::ConnectAt(db_);
    // Polls every 20 ms for up to 10 s until opening the record fails; a failed connection never
    // counts as gone.
    testutil::WaitUntil([&] { return m && !m->OpenService(kName); }, 10s, 20ms);
  }

  bool WaitState(platform::Service& s, ServiceState want, std::chrono::milliseconds limit = 10s) {
    return testutil::WaitUntil(
        [&] {
          // A failed query counts as not yet in the wanted state, so polling goes on until the
          // limit.
          auto st = s.Query();
          return st && st->state == want;
        },
        limit, 20ms);
  }

  std::string root_, inst_, data_, db_, program_;
  testutil::SimProcess sim_;
};

// Each case starts from a removed log, so the first three and the last line checked belong to that
// run alone.
TEST_F(ServiceProgramTest, CommandWordsAsBlackBox) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string level;    // of the last line
    std::string message;  // of the last line
    std::string error;    // its error text, "" for none
    std::string command;  // its "command" pair, "" for no data
  };
  // Words that need an installed service fail with this prefix plus the platform's text, while
  // remove reports its own message naming the service.
  const std::string notInstalled = std::string("could not access service: ") + platform::kErrServiceDoesNotExist;
  const Case cases[] = {
      {{}, 1, "FATAL", "insufficient arguments", "", ""},
      {{"frobnicate"}, 0, "ERROR", "failed to run command", "command \"frobnicate\" went do default", "frobnicate"},
      {{"Say\"Hi"}, 0, "ERROR", "failed to run command", "command \"say\\\"hi\" went do default", "say\"hi"},
      {{"STOP"}, 0, "ERROR", "failed to run command", notInstalled, "stop"},
      {{"pause", "more", "args"}, 0, "ERROR", "failed to run command", notInstalled, "pause"},
      {{"Continue"}, 0, "ERROR", "failed to run command", notInstalled, "continue"},
      {{"start"}, 0, "ERROR", "failed to run command", notInstalled, "start"},
      {{"remove"}, 0, "ERROR", "failed to run command", "service QuembraOlvaris is not installed", "remove"},
      {{"backup"},
       0,
       "ERROR",
       "failed to run command",
       "environment variable \"STAVELIN_BACKUP_PATH\" not set",
       "backup"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    fs::remove(LogPath());
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << what;
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u) << what;
    EXPECT_EQ(lines[0]["message"], "Log level is set to: info") << what;
    EXPECT_EQ(lines[1]["message"], program_) << what;
    // The second line carries the program's full path as its message and the component version as
    // its data.
    EXPECT_EQ(lines[1]["data"], (Json{{"version", std::string(version::OlvarisComponent)}})) << what;
    if (!c.args.empty()) {
      EXPECT_EQ(lines[2]["message"], "running command") << what;
      EXPECT_EQ(lines[2]["data"]["command"], c.command) << what;
    }
    const Json& last = lines.back();
    EXPECT_EQ(last["level"], c.level) << what;
    EXPECT_EQ(last["message"], c.message) << what;
    if (c.error.empty()) {
      EXPECT_FALSE(last.contains("error")) << what;
    } else {
      EXPECT_EQ(last["error"], (Json{{"message", c.error}})) << what;
    }
    if (c.command.empty()) {
      EXPECT_FALSE(last.contains("data")) << what;
    } else {
      EXPECT_EQ(last["data"], (Json{{"command", c.command}, {"serviceName", kName}})) << what;
    }
  }
}

// With the marker set the program runs as the named service and never reaches the command words.
TEST_F(ServiceProgramTest, ServiceMarkerDecidesTheMode) {
  // Started as a service, the arguments are not looked at: here the record
  // is missing, so the dispatcher fails and the run still ends with 0.
  auto r = Run({"frobnicate"}, "", "", {{platform::kServiceNameEnv, kName}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Lines("running command").empty());
  EXPECT_EQ(Lines("starting application").size(), 1u);
  auto failed = Lines("service failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"]["message"], platform::kErrServiceDoesNotExist);

  // A marker that names no valid service is a failed query: fatal.
  fs::remove(LogPath());
  // A name with a slash is no valid service name, so the mode check itself fails and the run ends
  // with 1.
  r = Run({"install"}, "", "", {{platform::kServiceNameEnv, "no/such"}});
  EXPECT_EQ(r.exitCode, 1);
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["level"], "FATAL");
  EXPECT_EQ(lines.back()["message"], "failed to determine if we are running in service");
}

// Each case removes env.json first, so a bad file from the previous case never leaks into the next
// one.
TEST_F(ServiceProgramTest, UnusableSettingsEndWithCodeOneAndNoLog) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"missing", std::nullopt},
      {"not JSON", "this is not json"},
      {"empty", ""},
      {"quoted basePort", R"({"basePort":"29200","stavelinComponentDataPath":")" + data_ + R"("})"},
  };
  for (const auto& [what, content] : cases) {
    fs::remove(inst_ + "/env.json");
    if (content) WriteEnv(*content);
    auto r = Run({"install"});
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(r.output, "") << what;
    EXPECT_FALSE(fs::exists(data_ + "/logs")) << what;
    EXPECT_FALSE(fs::exists(db_)) << what;
  }
}

// Installed with argv0 set to the bare name and the install folder as working folder, so both
// settings lookup and path resolution go through PATH.
TEST_F(ServiceProgramTest, ServiceLifeCycle) {
  // Installed from a console by its bare name: the settings come from the
  // current folder and the recorded path is made absolute.
  auto r = Run({"install"}, kName, inst_);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto svc = OpenService();
  auto cfg = svc.Config();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->displayName, "QUEMBRA Olvaris Service");
  EXPECT_EQ(cfg->description, "QUEMBRA Olvaris");
  // The recorded path is quoted because the install folder's name has a blank.
  EXPECT_EQ(cfg->binaryPathName, "\"" + program_ + "\"");
  EXPECT_EQ(cfg->serviceType, platform::kServiceOwnProcess);
  EXPECT_EQ(cfg->startType, platform::kStartManual);
  EXPECT_EQ(cfg->errorControl, platform::kErrorIgnore);
  EXPECT_EQ(cfg->serviceStartName, platform::kLocalSystem);
  EXPECT_EQ(svc.Query()->state, ServiceState::Stopped);

  // Installing again replaces the service.
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  EXPECT_EQ(Lines("service already exists, deleting it before proceeding with install...").size(), 1u);

  ASSERT_EQ(Run({"start"}).exitCode, 0);
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  auto st = svc.Query();
  EXPECT_EQ(st->accepts, 7u);
  EXPECT_GT(st->processId, 0u);
  EXPECT_EQ(Lines("starting application").size(), 1u);

  // A second start fails inside the program, which still exits with 0.
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  auto failed = Lines("failed to run command");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"]["message"], std::string("could not start service: ") + platform::kErrAlreadyRunning);

  ASSERT_EQ(Run({"pause"}).exitCode, 0);
  EXPECT_EQ(svc.Query()->state, ServiceState::Paused);
  ASSERT_EQ(Run({"continue"}).exitCode, 0);
  EXPECT_EQ(svc.Query()->state, ServiceState::Running);
  auto asked = svc.Control(platform::kControlInterrogate);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->state, ServiceState::Running);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"stop"}).exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  st = svc.Query();
  EXPECT_EQ(st->state, ServiceState::Stopped);
  EXPECT_EQ(st->win32ExitCode, 0u);
  // Still one, the second start's failure: pause, continue and stop added none.
  EXPECT_EQ(Lines("failed to run command").size(), 1u);  // only the second start

  ASSERT_EQ(Run({"remove"}).exitCode, 0);
  auto m = platform::ServiceManager::ConnectAt(db_);
  EXPECT_EQ(m->OpenService(kName).error().message(), platform::kErrServiceDoesNotExist);
  EXPECT_EQ(Lines("failed to run command").size(), 1u);
}

// The service is waited on until it logged starting service, so its lock is surely held before the
// debug run tries.
TEST_F(ServiceProgramTest, ASecondInstanceEndsBeforeStartingAnything) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  auto svc = OpenService();
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  ASSERT_TRUE(testutil::WaitUntil([&] { return !Lines("starting service").empty(); }, 10s));

  // A console run of the same installation beside the service.
  auto r = Run({"debug"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const auto fatal = Lines("failed to start the service");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0]["level"], "FATAL");
  EXPECT_EQ(fatal[0]["error"]["message"],
            "another instance of the service program runs (it holds " + inst_ + "/QuembraOlvaris.lock)");
  // Only the service's line: the debug run ended before it logged one of its own.
  EXPECT_EQ(Lines("starting service").size(), 1u) << "only the service's own";
  // The FATAL line also reaches standard error, for whoever ran the word.
  EXPECT_NE(r.output.find("\"level\":\"FATAL\",\"message\":\"failed to start the service\""), std::string::npos)
      << r.output;

  ASSERT_EQ(Run({"stop"}).exitCode, 0);
  ASSERT_TRUE(WaitState(svc, ServiceState::Stopped));
}

TEST_F(ServiceProgramTest, RemoveOfRunningServiceTakesEffectAtStop) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  auto svc = OpenService();
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  ASSERT_EQ(Run({"remove"}).exitCode, 0);
  EXPECT_EQ(svc.Query()->state, ServiceState::Running);
  // Marked for deletion: a new install cannot replace it yet and ends fatally.
  EXPECT_EQ(Run({"install"}).exitCode, 1);
  auto fatal = Lines("failed to delete service");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0]["error"]["message"], platform::kErrMarkedForDelete);

  ASSERT_EQ(Run({"stop"}).exitCode, 0);
  WaitRecordGone();
  auto m = platform::ServiceManager::ConnectAt(db_);
  EXPECT_EQ(m->OpenService(kName).error().message(), platform::kErrServiceDoesNotExist);

  // Installing over a running service marks the old one, so the new one
  // cannot be created yet: fatal, and the old one goes at its stop.
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  svc = OpenService();
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  EXPECT_EQ(Run({"install"}).exitCode, 1);
  fatal = Lines("failed to create service");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0]["error"]["message"], platform::kErrMarkedForDelete);
  ASSERT_EQ(Run({"stop"}).exitCode, 0);
  WaitRecordGone();
  EXPECT_EQ(m->OpenService(kName).error().message(), platform::kErrServiceDoesNotExist);
}

TEST_F(ServiceProgramTest, ServiceWhoseProcessIsGoneIsStopped) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  auto svc = OpenService();
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  // The process is killed directly, bypassing stop; the record must notice the process is gone and
  // report Stopped with the aborted exit code.
  const pid_t pid = pid_t(svc.Query()->processId);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitState(svc, ServiceState::Stopped, 5s));
  EXPECT_EQ(svc.Query()->win32ExitCode, platform::kExitProcessAborted);

  // It can be started again, and stop fails only through the log.
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  ASSERT_EQ(Run({"stop"}).exitCode, 0);
  EXPECT_EQ(svc.Query()->state, ServiceState::Stopped);
  EXPECT_TRUE(Lines("failed to run command").empty());
}

// The hold lives only in the inner block, so the first process can finish before the new process
// id is compared.
TEST_F(ServiceProgramTest, AStartWaitsForThePreviousRunThatStillEnds) {
  // A run that reported stopped gives up the service before its process
  // ends and holds the instance lock until then: the next run of the service
  // waits for it instead of ending FATAL.
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  ASSERT_EQ(Run({"start"}).exitCode, 0);
  auto svc = OpenService();
  ASSERT_TRUE(WaitState(svc, ServiceState::Running));
  const auto first = svc.Query()->processId;
  {
    testutil::EndHold hold(pid_t(first), 1s);
    if (!hold.Seized()) GTEST_SKIP() << "cannot trace the service's process here";
    ASSERT_EQ(Run({"stop"}).exitCode, 0);
    ASSERT_EQ(Run({"start"}).exitCode, 0);
    EXPECT_TRUE(WaitState(svc, ServiceState::Running));
    EXPECT_TRUE(hold.Held());
  }
  EXPECT_NE(svc.Query()->processId, first);
  EXPECT_TRUE(Lines("failed to start the service").empty());
  EXPECT_TRUE(Lines("failed to run command").empty());
  ASSERT_EQ(Run({"stop"}).exitCode, 0);
}

// Whether process `pid` has a handler of its own for `sig` (Linux: the
// SigCgt mask in /proc/PID/status).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  // A process whose status file cannot be read, or has no such line, counts as not catching the
  // signal.
  return false;
}

// One test run for each signal given to INSTANTIATE_TEST_SUITE_P below.
class ServiceProgramConsoleTest : public ServiceProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceProgramConsoleTest, InterruptStopsDebugRun) {
  std::vector<std::string> args{program_, "debug"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Spawned directly instead of through Run, which waits for the process, so the test holds its
  // pid and can signal it while it runs.
  ASSERT_EQ(::posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  // The console runner takes over the signals right after this line.
  const bool started =
      testutil::WaitUntil([&] { return !Lines("starting service").empty() && Catches(pid, GetParam()); }, 5s, 10ms);
  ::kill(pid, GetParam());

  // waitpid with WNOHANG returns 0 while the child still runs, so polling stops once it has ended
  // or waitpid failed.
  int status = 0;
  pid_t w = 0;
  testutil::WaitUntil([&] { return (w = ::waitpid(pid, &status, WNOHANG)) != 0; }, 10s, 10ms);
  // After 10 s without an end the child is killed and reaped, so no process outlives the test.
  if (w == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "debug run did not stop";
  }
  // Checked only after the child is reaped, so a failed wait for startup never leaves the process
  // running.
  EXPECT_TRUE(started);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Lines("service failed").empty());
}

// Each instance is named by sigabbrev_np, giving INT, TERM and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceProgramConsoleTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace olvaris
