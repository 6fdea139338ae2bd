/*
 * Exercises the service layer end to end against a throwaway database in a temp directory:
 * command-line quoting, the database path, and creating, opening, deleting and starting records
 * through ServiceManager and Service. To test the service's side, InProcessService runs RunService
 * on a thread of the test process with TestHandler as the handler. Tests then drive it with
 * Service::Control and watch the published status through Query. Environment variables select the
 * database and the service, and they are process-wide, so each test sets them and clears them
 * again. The console runner is checked by sending this process real signals.
 */
#include "internal/platform/service_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "internal/testutil/testutil.h"

namespace olvaris::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every accept flag at once, so with this mask reported the dispatcher's accept check lets stop,
// pause, continue and shutdown through.
constexpr std::uint32_t kAll = kAcceptStop | kAcceptPauseAndContinue | kAcceptShutdown;

// Only state and accepts are set; the dispatcher fills processId itself when it reports.
ServiceStatus St(ServiceState s, std::uint32_t accepts = 0) {
  ServiceStatus st;
  st.state = s;
  st.accepts = accepts;
  return st;
}

// Polls until `pred` holds for the service's status or the time is up.
bool WaitStatus(Service& svc, const std::function<bool(const ServiceStatus&)>& pred,
                std::chrono::milliseconds limit = 5s) {
  // A failed Query counts as "not yet". It is retried every 20 ms, and false comes back at the
  // limit so the test fails instead of hanging.
  return testutil::WaitUntil(
      [&] {
        auto st = svc.Query();
        return st && pred(*st);
      },
      limit, 20ms);
}

bool WaitState(Service& svc, ServiceState want, std::chrono::milliseconds limit = 5s) {
  return WaitStatus(
      svc, [&](const ServiceStatus& s) { return s.state == want; }, limit);
}

// Each test gets a fresh temp root with the database at root/db and a manager bound to it;
// TearDown deletes the whole root and ignores errors.
class ServiceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testutil::MakeTempDir("olvaris-svc");
    db_ = root_ + "/db";
    auto m = ServiceManager::ConnectAt(db_);
    ASSERT_TRUE(m) << m.error().message();
    // The manager is only emplaced after ConnectAt succeeds; the ASSERT above ends SetUp first
    // otherwise.
    mgr_.emplace(*m);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ServiceManager& Mgr() { return *mgr_; }

  Service Create(const std::string& name, const std::string& exe = "/bin/true") {
    ServiceConfig cfg;
    cfg.displayName = name + " display";
    cfg.description = name + " description";
    auto s = Mgr().CreateService(name, exe, cfg);
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }

  std::string root_;
  std::string db_;
  std::optional<ServiceManager> mgr_;
};

// Quoting rules shown by the cases: blanks, tabs and the empty string get wrapped in quotes, and
// an embedded quote gets a backslash. Backslashes are doubled only when a quote follows them, as
// in the trailing backslash inside the closing quote of "end slash\\".
TEST(ServiceCommandLineTest, QuotesAndSplitsTheWindowsWay) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/olvaris/QuembraOlvaris", "/opt/olvaris/QuembraOlvaris"},
      {"/opt/my dir/QuembraOlvaris", "\"/opt/my dir/QuembraOlvaris\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"back\\slash", "back\\slash"},
      {"end slash\\", "\"end slash\\\\\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteCommandArg(c.arg), c.quoted) << c.arg;
    // Appending a second word proves the quoted argument ends exactly where it should; an unclosed
    // quote would swallow "next".
    auto back = SplitCommandLine(QuoteCommandArg(c.arg) + " next");
    ASSERT_EQ(back.size(), 2u) << c.arg;
    EXPECT_EQ(back[0], c.arg);
    EXPECT_EQ(back[1], "next");
  }
  // Runs of spaces and tabs separate words, and leading or trailing blanks yield no empty words.
  EXPECT_EQ(SplitCommandLine("  a   \"b c\"\td  "), (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(ServiceDatabasePathTest, EnvironmentOverridesDefault) {
  // The variable is process-wide, so its old value is saved and restored for the tests that run
  // after this one.
  const char* old = std::getenv(kServiceDbEnv);
  std::string saved = old ? old : "";
  ::unsetenv(kServiceDbEnv);
  EXPECT_EQ(ServiceDatabasePath(), "/var/lib/olvaris/services");
  ::setenv(kServiceDbEnv, "/tmp/elsewhere", 1);
  EXPECT_EQ(ServiceDatabasePath(), "/tmp/elsewhere");
  if (old) {
    ::setenv(kServiceDbEnv, saved.c_str(), 1);
  } else {
    ::unsetenv(kServiceDbEnv);
  }
}

TEST_F(ServiceDbTest, CreateRecordsTheConfiguration) {
  ServiceConfig cfg;
  cfg.displayName = "QUEMBRA Olvaris Service";
  cfg.description = "QUEMBRA Olvaris";
  cfg.serviceStartName = "";
  auto s = Mgr().CreateService("QuembraOlvaris", "/opt/my dir/QuembraOlvaris", cfg);
  ASSERT_TRUE(s) << s.error().message();

  // Lookup ignores case, but Name returns the spelling given at creation.
  auto opened = Mgr().OpenService("quembraolvaris");  // names ignore case
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->Name(), "QuembraOlvaris");
  auto got = opened->Config();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->displayName, "QUEMBRA Olvaris Service");
  EXPECT_EQ(got->description, "QUEMBRA Olvaris");
  EXPECT_EQ(got->serviceType, kServiceOwnProcess);
  EXPECT_EQ(got->startType, kStartManual);
  EXPECT_EQ(got->errorControl, kErrorIgnore);
  // An empty start name is recorded as LocalSystem.
  EXPECT_EQ(got->serviceStartName, "LocalSystem");
  // The path contains a space, so it is stored quoted, the same way QuoteCommandArg quotes it.
  EXPECT_EQ(got->binaryPathName, "\"/opt/my dir/QuembraOlvaris\"");

  auto st = opened->Query();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->state, ServiceState::Stopped);
  EXPECT_EQ(st->processId, 0u);

  auto list = Mgr().ListServices();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<std::string>{"QuembraOlvaris"});
  // Only the owner may read the record.
  EXPECT_EQ(fs::status(db_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ServiceDbTest, RefusesBadRequests) {
  Create("svc");
  struct Case {
    std::string name;
    std::function<utils::Error()> op;
    std::string want;
    ServiceErrc code;
  };
  // Each case must give the exact message and its code. The code must still match through Wrap and
  // must not match an unrelated code.
  const Case cases[] = {
      {"create existing (other case)", [&] { return Mgr().CreateService("SVC", "/bin/true", {}).error(); },
       kErrServiceExists, ServiceErrc::ServiceExists},
      {"open missing", [&] { return Mgr().OpenService("nope").error(); }, kErrServiceDoesNotExist,
       ServiceErrc::ServiceDoesNotExist},
      {"name with slash", [&] { return Mgr().CreateService("a/b", "/bin/true", {}).error(); }, kErrInvalidName,
       ServiceErrc::InvalidName},
      {"empty name", [&] { return Mgr().OpenService("").error(); }, kErrInvalidName, ServiceErrc::InvalidName},
      {"dot dot", [&] { return Mgr().CreateService("..", "/bin/true", {}).error(); }, kErrInvalidName,
       ServiceErrc::InvalidName},
      {"control stopped", [&] { return Mgr().OpenService("svc")->Control(kControlStop).error(); }, kErrNotActive,
       ServiceErrc::NotActive},
  };
  for (const auto& c : cases) {
    utils::Error e = c.op();
    EXPECT_TRUE(e) << c.name;
    EXPECT_EQ(e.message(), c.want) << c.name;
    EXPECT_TRUE(e.Is(c.code)) << c.name;
    EXPECT_TRUE(utils::Error::Wrap("outer", e).Is(c.code)) << c.name;
    EXPECT_FALSE(e.Is(ServiceErrc::RequestTimeout)) << c.name;
  }
}

TEST_F(ServiceDbTest, DeleteOfStoppedServiceRemovesItAtOnce) {
  auto s = Create("svc");
  // A stopped service is removed at once. The same handle's second Delete then reports the service
  // as missing, and the name can be reused.
  ASSERT_FALSE(s.Delete());
  EXPECT_EQ(Mgr().OpenService("svc").error().message(), kErrServiceDoesNotExist);
  EXPECT_EQ(s.Delete().message(), kErrServiceDoesNotExist);
  EXPECT_FALSE(fs::exists(db_ + "/svc"));
  // The name is free again.
  Create("svc");
}

TEST_F(ServiceDbTest, StartOfProgramThatEndsReportsStopped) {
  auto s = Create("quick", "/bin/true");
  // /bin/true exits without ever running the dispatcher, so no status is reported by the program
  // itself.
  ASSERT_FALSE(s.Start({"is", "manual-started"}));
  // /bin/true never becomes a service: once it is gone the service is stopped,
  // with the exit code of a process that ended without reporting.
  ASSERT_TRUE(WaitState(s, ServiceState::Stopped));
  auto st = s.Query();
  EXPECT_EQ(st->win32ExitCode, kExitProcessAborted);
}

TEST_F(ServiceDbTest, StartOfMissingProgramFails) {
  auto s = Create("missing", root_ + "/no such program");
  utils::Error e = s.Start();
  ASSERT_TRUE(e);
  // The error carries the operating system's text for a missing file, and the record stays
  // Stopped.
  EXPECT_NE(e.message().find("No such file"), std::string::npos) << e.message();
  EXPECT_EQ(s.Query()->state, ServiceState::Stopped);
}

// A handler with the usual run loop; it records what reached it.
class TestHandler : public ServiceHandler {
 public:
  // Stores the arguments and reports StartPending, then blocks until Release or Abort. After that
  // it reports Running with every accept and records each control. Stop or shutdown ends the loop;
  // pause and continue report the matching state. An interrogate sends the status carried in the
  // request twice.
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args, ChangeRequests& r,
                                         StatusReports& status) override {
    {
      std::lock_guard lk(mu);
      this->args = args;
    }
    status.Send(St(ServiceState::StartPending));
    {
      std::unique_lock lk(mu);
      // The predicate makes a Release given before Execute starts count; the Del and Shut tests
      // rely on that.
      cv.wait(lk, [&] { return release || abort; });
    }
    status.Send(St(ServiceState::Running, kAll));
    while (!abort) {
      ChangeRequest got;
      // The 50 ms timeout lets the loop see abort, which is atomic because it is read here without
      // mu.
      const auto rs = r.ReceiveFor(got, 50ms);
      if (rs == utils::RecvStatus::Closed) break;
      if (rs == utils::RecvStatus::Timeout) continue;
      const ChangeRequest* c = &got;
      {
        std::lock_guard lk(mu);
        seen.push_back(c->cmd);
      }
      if (c->cmd == kControlStop || c->cmd == kControlShutdown) break;
      if (c->cmd == kControlPause) status.Send(St(ServiceState::Paused, kAll));
      if (c->cmd == kControlContinue) status.Send(St(ServiceState::Running, kAll));
      if (c->cmd == kControlInterrogate) {
        status.Send(c->currentStatus);
        status.Send(c->currentStatus);
      }
    }
    status.Send(St(ServiceState::StopPending));
    // true marks 42 as service-specific; the dispatcher turns it into kExitServiceSpecific with
    // serviceSpecificExitCode 42.
    return {true, 42};
  }

  void Release() {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  // Ends Execute whatever state it is in (a failed test must not hang).
  void Abort() {
    std::lock_guard lk(mu);
    abort = true;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> abort{false};
  std::vector<std::string> args;
  std::vector<std::uint32_t> seen;
};

// Runs the dispatcher for `name` on a thread of this process, as if Start
// had launched it.
class InProcessService {
 public:
  // RunService takes its database and service from these variables, not from its name argument.
  InProcessService(const std::string& db, const std::string& name, TestHandler& h) : h_(h) {
    ::setenv(kServiceDbEnv, db.c_str(), 1);
    ::setenv(kServiceNameEnv, name.c_str(), 1);
    thread_ = std::thread([this] { result_ = RunService("ignored", h_); });
  }
  ~InProcessService() {
    // Aborting first lets Execute return even when a test failed before stopping the service.
    h_.Abort();
    (void)Join();  // a test that cares about the result calls Join itself
  }
  // Can run twice: the second call skips the join and returns the same result.
  utils::Error Join() {
    if (thread_.joinable()) thread_.join();
    ::unsetenv(kServiceNameEnv);
    ::unsetenv(kServiceDbEnv);
    return result_;
  }

 private:
  TestHandler& h_;
  std::thread thread_;
  utils::Error result_;
};

TEST_F(ServiceDbTest, DispatcherServesControlsAndReportsStatus) {
  auto s = Create("Disp");
  TestHandler h;
  InProcessService run(db_, "Disp", h);

  // The handler holds the service in StartPending until Release.
  ASSERT_TRUE(WaitState(s, ServiceState::StartPending));
  // No control is taken while starting.
  EXPECT_EQ(s.Control(kControlStop).error().message(), kErrCannotAcceptControl);
  EXPECT_EQ(s.Control(kControlPause).error().message(), kErrCannotAcceptControl);
  auto st = s.Query();
  ASSERT_TRUE(st);
  // The dispatcher runs in this process, so it reports the test's own pid.
  EXPECT_EQ(st->processId, std::uint32_t(::getpid()));

  h.Release();
  ASSERT_TRUE(WaitState(s, ServiceState::Running));
  EXPECT_EQ(s.Query()->accepts, kAll);

  ASSERT_TRUE(s.Control(kControlPause));
  ASSERT_TRUE(WaitState(s, ServiceState::Paused));
  ASSERT_TRUE(s.Control(kControlContinue));
  ASSERT_TRUE(WaitState(s, ServiceState::Running));
  st = s.Control(kControlInterrogate);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, ServiceState::Running);
  // Codes 128 to 255 skip the state and accept checks and reach Execute unchanged.
  ASSERT_TRUE(s.Control(200));  // service-defined codes pass through
  // A code outside both the standard range and 128 to 255 is refused before reaching Execute.
  EXPECT_EQ(s.Control(6).error().message(), kErrInvalidParameter);

  // A second instance of the same service is refused.
  EXPECT_EQ(s.Start().message(), kErrAlreadyRunning);

  ASSERT_TRUE(s.Control(kControlStop));
  // Join returns the dispatcher's result; an empty Error means it ended normally.
  ASSERT_FALSE(run.Join());
  st = s.Query();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, ServiceState::Stopped);
  EXPECT_EQ(st->win32ExitCode, kExitServiceSpecific);
  EXPECT_EQ(st->serviceSpecificExitCode, 42u);
  EXPECT_EQ(s.Control(kControlStop).error().message(), kErrNotActive);

  // The dispatcher thread has been joined, so args and seen are final; seen keeps the order the
  // controls arrived in.
  std::lock_guard lk(h.mu);
  EXPECT_EQ(h.args, std::vector<std::string>{"Disp"});
  EXPECT_EQ(h.seen,
            (std::vector<std::uint32_t>{kControlPause, kControlContinue, kControlInterrogate, 200, kControlStop}));
}

TEST_F(ServiceDbTest, DeleteOfRunningServiceWaitsForItsStop) {
  auto s = Create("Del");
  TestHandler h;
  // Released before the dispatcher starts, so Execute goes straight to Running.
  h.Release();
  InProcessService run(db_, "Del", h);
  ASSERT_TRUE(WaitState(s, ServiceState::Running));

  ASSERT_FALSE(s.Delete());
  // The first Delete only marks a running service, and later deletes or creates of the name report
  // the mark.
  EXPECT_EQ(s.Delete().message(), kErrMarkedForDelete);
  EXPECT_EQ(Mgr().CreateService("Del", "/bin/true", {}).error().message(), kErrMarkedForDelete);
  // Still there and still controllable until it stops.
  auto again = Mgr().OpenService("Del");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Query()->state, ServiceState::Running);

  ASSERT_TRUE(s.Control(kControlStop));
  ASSERT_FALSE(run.Join());
  // When the service stops, the dispatcher sees the delete marker and removes the record
  // directory.
  EXPECT_EQ(Mgr().OpenService("Del").error().message(), kErrServiceDoesNotExist);
  // Record directories are named by the lower-case key, so "Del" lives in "del".
  EXPECT_FALSE(fs::exists(db_ + "/del"));
}

TEST_F(ServiceDbTest, ShutdownArrivesAsControl) {
  auto s = Create("Shut");
  TestHandler h;
  h.Release();
  InProcessService run(db_, "Shut", h);
  ASSERT_TRUE(WaitState(s, ServiceState::Running));
  ASSERT_TRUE(s.Control(kControlShutdown));
  ASSERT_FALSE(run.Join());
  std::lock_guard lk(h.mu);
  EXPECT_EQ(h.seen, std::vector<std::uint32_t>{kControlShutdown});
}

TEST(ServiceDispatcherTest, WithoutMarkerFails) {
  ::unsetenv(kServiceNameEnv);
  TestHandler h;
  // Without the name variable there is no service controller, and IsService answers false without
  // error.
  EXPECT_EQ(RunService("x", h).message(), kErrNoServiceController);
  auto is = IsService();
  ASSERT_TRUE(is);
  EXPECT_FALSE(*is);
  ::setenv(kServiceNameEnv, "bad/name", 1);
  // An invalid name gives an error result, which tests false, rather than a plain false.
  EXPECT_FALSE(IsService());
  ::setenv(kServiceNameEnv, "QuembraOlvaris", 1);
  EXPECT_TRUE(*IsService());
  ::unsetenv(kServiceNameEnv);
}

class ServiceConsoleSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(ServiceConsoleSignalTest, SignalBecomesStop) {
  TestHandler h;
  h.Release();
  std::promise<utils::Error> done;
  auto fut = done.get_future();
  // The promise carries RunConsole's result back so the wait below can time out.
  std::thread t([&] { done.set_value(RunConsole("console", h)); });
  // The console run takes over the signals before Execute starts, so once
  // Execute has its arguments the signal is forwarded.
  const bool running = testutil::WaitUntil(
      [&] {
        std::lock_guard lk(h.mu);
        return !h.args.empty();
      },
      5s, 10ms);
  // Without the handlers, the default action of these signals would end the whole test binary.
  if (!running) {  // a signal now would reach the test process itself
    h.Abort();
    t.join();
    FAIL() << "the console run did not reach Execute";
  }
  ::kill(::getpid(), GetParam());
  const bool stopped = fut.wait_for(5s) == std::future_status::ready;
  // Aborting makes Execute return so the join cannot hang.
  if (!stopped) h.Abort();
  t.join();
  ASSERT_TRUE(stopped) << "the signal did not stop the console run";
  EXPECT_FALSE(fut.get());
  std::lock_guard lk(h.mu);
  EXPECT_EQ(h.args, std::vector<std::string>{"console"});
  EXPECT_EQ(h.seen, std::vector<std::uint32_t>{kControlStop});
}

// Each instance is named by sigabbrev_np, for example INT for SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceConsoleSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace olvaris::platform
