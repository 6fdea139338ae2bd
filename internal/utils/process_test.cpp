/*
 * Tests RunProcess and StartDetached against real system programs such as sh, printf, wc, true and
 * ls. Each test runs a child, then checks the exit code, signal, time-out flag and merged output
 * it returns, or the error when starting fails. The time-out and detached tests write to files in
 * a temporary directory and poll them with WaitUntil, because what they check happens in processes
 * the call does not wait for.
 */
#include "internal/utils/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/testutil/testutil.h"

using namespace olvaris::utils;
using namespace std::chrono_literals;

TEST(RunProcess, ArgvIsNotInterpretedByAShell) {
  // Each element reaches printf as one argument: a shell would split "a b", run the substitution
  // and the command after the semicolon, but the expected text shows all three literally, each
  // followed by |.
  auto r = RunProcess({"printf", "%s|", "a b", "$(echo hi)", "; rm -rf /"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->output, "a b|$(echo hi)|; rm -rf /|");
}

TEST(RunProcess, MergedOutputExitCodeStdinEnvAndWorkDir) {
  // cat copies stdinData first, so the order is input, stdout, stderr (merged into one pipe), the
  // added variable, then the working directory; exit 3 must come back as a result, not an error.
  auto r = RunProcess({"sh", "-c", "cat; echo out; echo err >&2; echo $OLV_X; pwd; exit 3"},
                      {.stdinData = "in\n", .extraEnv = {{"OLV_X", "xv"}}, .workDir = "/tmp"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->output, "in\nout\nerr\nxv\n/tmp\n");
}

TEST(RunProcess, LargeStdinToAnEarlyExit) {
  // The child leaves without reading: no SIGPIPE may end this process.
  auto r = RunProcess({"true"}, {.stdinData = std::string(4 << 20, 'x')});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  // wc -c must see all 3 << 20 = 3145728 bytes, which needs the write loop to resume after each
  // partial non-blocking write.
  auto big = RunProcess({"wc", "-c"}, {.stdinData = std::string(3 << 20, 'x')});
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->output, std::to_string(3 << 20) + "\n");
}

TEST(RunProcess, ParentDescriptorsAreNotInherited) {
  const int opened = ::open("/dev/null", O_RDONLY);
  // The copy made by dup2 has no close-on-exec flag, so descriptor 200 would show in the child's
  // /proc/self/fd unless RunProcess marks it before exec.
  const int leaked = ::dup2(opened, 200);  // no close-on-exec on purpose
  ::close(opened);
  ASSERT_EQ(leaked, 200);
  auto r = RunProcess({"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"});
  ::close(leaked);
  ASSERT_TRUE(r.ok());
  // Spaces on both sides keep 200 from matching inside a longer number.
  std::string needle(1, ' ');
  needle.append(std::to_string(leaked)).append(1, ' ');
  EXPECT_EQ(r->output.find(needle), std::string::npos) << r->output;
  auto quiet = RunProcess({"true"}, {.captureOutput = false});
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->exitCode, 0);
  EXPECT_EQ(quiet->output, "");
}

TEST(RunProcess, StartFailuresAreErrors) {
  auto r = RunProcess({"/nonexistent/prog"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("/nonexistent/prog"), std::string::npos);
  EXPECT_FALSE(RunProcess({"no-such-program-olvaris"}).ok());
  EXPECT_FALSE(RunProcess({}).ok());
  // chdir fails in the child before exec and is reported through the same error pipe as an exec
  // failure.
  EXPECT_FALSE(RunProcess({"true"}, {.workDir = "/nonexistent-dir"}).ok());
}

TEST(RunProcess, KilledBySignal) {
  // $$ is the shell itself, so it dies by SIGTERM: exitCode is -1 and signal holds the number.
  auto r = RunProcess({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_EQ(r->signal, SIGTERM);
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  const olvaris::testutil::TempDir tmp("olv-grand-");
  const std::string pidFile = tmp.File("pid");
  const auto start = std::chrono::steady_clock::now();
  // Long enough for a loaded machine to start the shell and its child.
  auto r = RunProcess({"sh", "-c", "sleep 30 & echo $! > " + pidFile + "; echo started; wait"},
                      {.timeout = std::chrono::milliseconds(2000)});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->output, "started\n");
  EXPECT_LT(took, 15s);
  int grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild was in the group: gone (or a zombie about to be reaped by init).
  const bool gone = olvaris::testutil::WaitUntil(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, state;
        // The third field of /proc/<pid>/stat is the state; a missing file or a failed read counts
        // as gone.
        return !(stat >> pid >> comm >> state) || state == "Z";
      },
      2s, 20ms);
  EXPECT_TRUE(gone);
}

TEST(StartDetached, RunsInOwnSessionAndReturnsPid) {
  const olvaris::testutil::TempDir tmp("olv-detached-");
  const std::string log = tmp.File("log");
  auto pid =
      StartDetached({"sh", "-c", "echo sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$ $OLV_D"}, {{"OLV_D", "d"}}, log);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  std::string text;
  // StartDetached does not wait, so the log is polled until its first line appears.
  olvaris::testutil::WaitUntil(
      [&] {
        std::ifstream f(log);
        std::getline(f, text);
        return !text.empty();
      },
      2s, 10ms);
  EXPECT_EQ(text, "sid=" + std::to_string(*pid) + " pid=" + std::to_string(*pid) + " d");
  EXPECT_FALSE(StartDetached({"/nonexistent/prog"}).ok());
}
