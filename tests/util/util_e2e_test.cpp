/*
 * Runs the installer tool end to end in a private machine layout. That layout is a temporary root
 * with working, installation, data, temporary and backup folders, a file-based service database, a
 * registry store, a NATS broker and the simulated server. Each test runs the tool as a child
 * process whose environment comes from ToolEnv. It then checks the exit code, the JSON log lines
 * parsed from the merged output, the log file in TMPDIR, getfacl access lists, file contents and
 * modes, and the service's recorded state. Spawn starts the tool, or the installed program, in a
 * process group of its own, for runs that are killed midway or that run side by side. StartSim
 * must come before any run that needs the broker port, base port or telemetry variables, because
 * ToolEnv adds them only once the simulator has a port.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "internal/nats/testing/broker.h"
#include "internal/platform/service_control.h"
#include "internal/platform/testing/service.h"
#include "internal/testutil/end_hold.h"
#include "internal/testutil/registry_store.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"
#include "internal/utils/process.h"

// The test's own environment is read through environ, so Spawn's children inherit it before
// ToolEnv's variables override parts of it.
extern char** environ;

namespace olvaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;
using utils::json::Json;

// One name is used three ways: the program's file name in the working and installation folders,
// and the name looked up in the service database.
constexpr const char* kName = "QuembraOlvaris";
// This is getfacl output without header and with numeric ids, one entry per line, ending in a
// blank line. Both the access list and the default list of each folder must match it.
constexpr const char* kFolderAcl = "user::rwx\ngroup::---\ngroup:0:rwx\nmask::rwx\nother::---\n\n";

// The outcome of one tool run. exitCode stays -1 when the process could not be run at all.
struct ToolRun {
  int exitCode = -1;
  std::string output;       // standard error (and output), merged
  std::vector<Json> lines;  // its log lines
  // The one FATAL line's error text, "" when none.
  std::string Fatal() const {
    // Returns the error message of the first line whose level is FATAL, or "" when there is no
    // such line.
    for (const auto& l : lines)
      if (l.value("level", "") == "FATAL") return l["error"].value("message", "");
    return "";
  }
};

// Returns the access list, or with defaults set the default list. --numeric and --absolute-names
// keep the output stable enough to compare with literal strings. A failed getfacl records a test
// failure and returns "".
std::string Facl(const std::string& path, bool defaults = false) {
  auto r = utils::RunProcess(
      {"getfacl", "--omit-header", "--numeric", "--absolute-names", defaults ? "--default" : "--access", path});
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->output : r.error().message());
  return r ? r->output : "";
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky. A failed stat
  // gives 0, so a missing file never matches a wanted mode such as 0600.
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// A machine of its own: a working folder holding the new service program,
// the installation and data folders to be, the service database, the tool's
// temporary folder, a registry store, a nats-server and the simulated
// Stavelin server.
class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v getfacl >/dev/null 2>&1 && command -v nats-server >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "getfacl or nats-server not installed";
    // These variables are cleared so values from the test runner's own environment never reach the
    // tool. ToolEnv then sets only what each test asks for.
    for (const char* v : {"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", "STAVELIN_COMPONENT_DATA_PATH",
                          "STAVELIN_CERTIFICATE_AUTHORITY_PATH", "STAVELIN_NATS_BROKER_PORT",
                          "STAVELIN_CLIENT_CERTIFICATE_PATH", "STAVELIN_CLIENT_PRIVATE_KEY_PATH",
                          "STAVELIN_PORT_NUMBER_BASE", "STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH",
                          "STAVELIN_BACKUP_PATH", "OLVARIS_ADMINISTRATORS_GROUP", platform::kServiceNameEnv})
      ::unsetenv(v);
    fs::create_directories(work_);
    fs::create_directories(tmp_);
    fs::create_directories(backup_);
    // The tool installs the program from its working folder, so the built program is copied there
    // under kName.
    fs::copy_file(OLVARIS_PROGRAM, work_ + "/" + kName);
    broker_ = std::make_unique<nats::testing::TestBroker>(brokerDir_.Path());
    ASSERT_FALSE(broker_->Start());
  }

  // Kills any process of this test's service that is still running, even after a failed assertion
  // left the service started.
  void TearDown() override { platform::testing::KillServiceLeftRunning(db_, kName); }

  void StartSim(const Json& natsSection = Json::object()) {
    testutil::SimOptions o;
    o.natsUrl = broker_->Url();
    ASSERT_FALSE(sim_.Start(Json{{"nats", natsSection}}, o));
    // The registry store written here points at the simulator's certificate and API key, and at a
    // component.p12 path under the root.
    ASSERT_FALSE(testutil::WriteRegistryStore(registry_, sim_.CertPath(), sim_.ApiKey(), root_.File("component.p12")));
  }

  // The installer's environment; `env` replaces or adds variables ("" reads
  // as unset).
  // `wrapper` comes before the tool on the command line (a shell that
  // prepares its working folder).
  ToolRun Tool(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
               std::vector<std::string> wrapper = {}) {
    args.insert(args.begin(), OLVARIS_UTIL);
    // The tool path is inserted first and the wrapper is inserted before it, so the command line
    // reads wrapper..., tool, args.
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    utils::ProcessOptions o;
    o.timeout = 90s;
    o.workDir = work_;
    o.extraEnv = ToolEnv(env);
    auto r = utils::RunProcess(args, o);
    EXPECT_TRUE(r) << r.error().message();
    ToolRun out;
    if (!r) return out;
    // A timed-out run fails the test, but its exit code and output are still collected and parsed.
    EXPECT_FALSE(r->timedOut) << r->output;
    out.exitCode = r->exitCode;
    out.output = r->output;
    std::istringstream in(r->output);
    std::string line;
    // Only lines that start with '{' and parse as JSON become log lines. Usage text and flag
    // errors stay only in output.
    while (std::getline(in, line))
      if (!line.empty() && line[0] == '{')
        if (auto j = utils::json::Parse(line)) out.lines.push_back(*j);
    return out;
  }

  // The tool (or `program`) started in a process group of its own, its
  // output dropped.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& program = OLVARIS_UTIL) {
    std::map<std::string, std::string> env;
    // The child gets the test's whole environment with ToolEnv's values on top. The map also
    // removes duplicate keys and sorts the entries.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : ToolEnv({})) env[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // envp and argv point into envText and all. Both are locals that live until posix_spawn has
    // copied them into the child.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // This is a glibc extension. The child starts in work_, the same working folder that Tool
    // gives its runs.
    posix_spawn_file_actions_addchdir_np(&fa, work_.c_str());
    // Standard output and standard error go to /dev/null, so an unread pipe can never block the
    // child.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child the leader of a new group whose id is its own pid.
    // kill(-pid) then reaches it and every process it starts in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number, 0 on success. On failure pid stays -1, and callers
    // catch that with ASSERT_GT(pid, 0).
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
  }
  // Reaps the child. The result is -1 when waitpid fails or the child ended by a signal, so a
  // child killed with SIGKILL gives -1.
  static int WaitExit(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // A child that has not ended yet; it is left to WaitExit.
  static bool StillRuns(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the child still runs. WNOWAIT
    // leaves an ended child unreaped, so WaitExit can still collect it.
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  // Some service program running from the installation folder holds its
  // instance lock; probed as the tool probes it.
  bool InstanceLockHeld() {
    const int fd = ::open((inst_ + "/QuembraOlvaris.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // With no lock file there is no holder.
    if (fd < 0) return false;
    // A shared non-blocking lock fails only while some process holds an exclusive lock. The
    // probe's own shared lock is released when fd is closed.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  // Every run gets the folder, database, TMPDIR and registry variables. The broker, base-port and
  // telemetry variables are added only after StartSim gives the simulator a port. Entries in env
  // then replace or add to the result.
  std::map<std::string, std::string> ToolEnv(const std::map<std::string, std::string>& env) {
    utils::ProcessOptions o;
    o.extraEnv = {{"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", inst_},
                  {"STAVELIN_COMPONENT_DATA_PATH", data_},
                  {"STAVELIN_CERTIFICATE_AUTHORITY_PATH", "/etc/stavelin/ca.pem"},
                  {"STAVELIN_BACKUP_PATH", backup_},
                  {platform::kServiceDbEnv, db_},
                  {"TMPDIR", tmp_},
                  {"OLVARIS_REGISTRY_FILE", registry_}};
    if (sim_.Port() > 0) {
      o.extraEnv["STAVELIN_NATS_BROKER_PORT"] = std::to_string(broker_->Port());
      // The base port is the simulator's port minus 4, so the component's API at basePort+4 is the
      // simulator.
      o.extraEnv["STAVELIN_PORT_NUMBER_BASE"] = std::to_string(sim_.Port() - 4);
      o.extraEnv["OLVARIS_TELEMETRY_ENDPOINT"] = sim_.BaseUrl();
      o.extraEnv["OLVARIS_TELEMETRY_CA_FILE"] = sim_.CertPath();
    }
    for (const auto& [k, v] : env) o.extraEnv[k] = v;
    return o.extraEnv;
  }

  // Returns nothing when the service database cannot be opened or holds no service named kName.
  std::optional<platform::Service> Service() {
    auto m = platform::ServiceManager::ConnectAt(db_);
    if (!m) return std::nullopt;
    auto s = m->OpenService(kName);
    if (!s) return std::nullopt;
    return *s;
  }
  // A missing service, or a query that fails, reads as Stopped.
  ServiceState State() {
    auto s = Service();
    if (!s) return ServiceState::Stopped;
    auto st = s->Query();
    return st ? st->state : ServiceState::Stopped;
  }
  bool WaitRunning() {
    return testutil::WaitUntil([&] { return State() == ServiceState::Running; }, 30s);
  }
  // Lines of the service program's own log.
  int ProgramLogCount(const std::string& message) {
    int n = 0;
    std::ifstream in(data_ + "/logs/olvaris-stavelin-component.log");
    std::string line;
    while (std::getline(in, line))
      if (auto j = utils::json::Parse(line); j && j->value("message", "") == message) ++n;
    return n;
  }

  void Install() {
    auto r = Tool({"-command", "install"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  void InstallAndStart() {
    ASSERT_NO_FATAL_FAILURE(
        StartSim(Json{{"backup", {{"events", Json::array({Json{{"status", "Running"}}, Json{{"status", "Ok"}}})}}}}));
    ASSERT_NO_FATAL_FAILURE(Install());
    auto r = Tool({"-command", "start"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // WaitRunning polls the service state for up to 30 s.
    ASSERT_TRUE(WaitRunning());
  }

  // Members are initialized in declaration order. root_ must come before the paths built from it,
  // and program_ after inst_. The installation folder's name contains a space.
  testutil::TempDir root_{"olvaris-util-"};
  nats::testing::TempDir brokerDir_;
  std::string work_ = root_.File("work"), inst_ = root_.File("install dir"), data_ = root_.File("data"),
              db_ = root_.File("services"), tmp_ = root_.File("tmp"), backup_ = root_.File("backup"),
              registry_ = root_.File("registry.json");
  std::string program_ = inst_ + "/" + kName;
  std::unique_ptr<nats::testing::TestBroker> broker_;
  testutil::SimProcess sim_;
};

TEST_F(UtilTest, CommandLinesAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string fatal;   // the FATAL line's error, "" for none
    std::string output;  // a text the output must hold
  };
  // Each case gives the arguments, any environment overrides, the expected exit code, the expected
  // FATAL error text, and a text that the merged output must contain.
  const Case cases[] = {
      {{"-command", "Start"}, {}, 1, "invalid command \"Start\"", ""},
      {{}, {}, 1, "invalid command \"\"", ""},
      {{"install"}, {}, 1, "invalid command \"\"", ""},
      {{"-bogus"}, {}, 2, "", "flag provided but not defined: -bogus\nUsage of " OLVARIS_UTIL ":\n  -command string\n"},
      {{"-command"}, {}, 2, "", "flag needs an argument: -command\nUsage of "},
      {{"-h"}, {}, 0, "", "Usage of " OLVARIS_UTIL ":\n  -command string\n    \tCommand\n"},
      {{"--help"}, {}, 0, "", "Usage of "},
      {{"-command=status"}, {}, 1, "", ""},
      {{"--command", "stop"}, {}, 0, "", ""},
      {{"-command", "backup"},
       {{"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", ""}},
       1,
       "command \"backup\" failed: installation folder not set: "
       "STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED is empty",
       ""},
      {{"-command", "start"},
       {{"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", "install dir"}},
       1,
       "installation folder \"install dir\" is not an absolute path",
       ""},
      {{"-command", "backup"},
       {},
       1,
       "command \"backup\" failed: failed to start " + program_ + ": No such file or directory",
       ""},
      {{"-command", "install"}, {{"STAVELIN_COMPONENT_DATA_PATH", ""}}, 1, "data folder is not set", ""},
      {{"-command", "remove"},
       {{"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", "/usr/local/../.."}},
       1,
       "installation folder \"/usr/local/../..\" is the root folder",
       ""},
      {{"-command", "install"},
       {{"STAVELIN_COMPONENT_DATA_PATH", "/var/lib"}},
       1,
       "data folder \"/var/lib\" is the system folder /var/lib",
       ""},
      {{"-command", "generateConfigurationSheetContent"},
       {},
       1,
       "environment variable \"STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH\" is not set",
       ""},
      // Replacing or deleting one folder must not take the other with it.
      {{"-command", "install"},
       {{"STAVELIN_COMPONENT_DATA_PATH", inst_ + "/"}},
       1,
       "data folder \"" + inst_ + "/\" is the installation folder \"" + inst_ + "\"",
       ""},
      {{"-command", "install"},
       {{"STAVELIN_COMPONENT_DATA_PATH", inst_ + "/data"}},
       1,
       "data folder \"" + inst_ + "/data\" lies inside the installation folder \"" + inst_ + "\"",
       ""},
      {{"-command", "install"},
       {{"STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED", data_ + "/bin"}},
       1,
       "installation folder \"" + data_ + "/bin\" lies inside the data folder \"" + data_ + "\"",
       ""},
      // env.json holds JSON text: a byte that is no UTF-8 would name another folder there.
      {{"-command", "install"},
       {{"STAVELIN_COMPONENT_DATA_PATH", root_.File("dat\xff"
                                                    "a")}},
       1,
       "data folder \"" + root_.File("dat\\xffa") + "\" is not valid UTF-8; use a path of UTF-8 characters only",
       ""},
      {{"-command", "start"},
       {{"STAVELIN_CLIENT_PRIVATE_KEY_PATH", "/etc/stavelin/k\xe9y.pem"}},
       1,
       "client private key path \"/etc/stavelin/k\\xe9y.pem\" is not valid UTF-8; use a path of UTF-8 characters only",
       ""},
      // The backup folder is checked before anything is sent.
      {{"-command", "backup"},
       {{"STAVELIN_BACKUP_PATH", ""}},
       1,
       "backup folder not set: STAVELIN_BACKUP_PATH is empty",
       ""},
      {{"-command", "backup"},
       {{"STAVELIN_BACKUP_PATH", "backup"}},
       1,
       "backup folder \"backup\" is not an absolute path",
       ""},
      {{"-command", "backup"},
       {{"STAVELIN_BACKUP_PATH", root_.File("missing")}},
       1,
       "backup folder \"" + root_.File("missing") + "\": stat " + root_.File("missing") + ": No such file or directory",
       ""},
      {{"-command", "backup"},
       {{"STAVELIN_BACKUP_PATH", registry_}},
       1,
       "backup folder \"" + registry_ + "\" is not a folder",
       ""},
  };
  // registry.json is written as "{}", so the last case can use registry_ as a backup path that
  // exists but is not a folder.
  root_.Write("registry.json", "{}");
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    // The log file is removed before each case, so it holds only this run's lines for the
    // comparison at the end of the loop.
    fs::remove(tmp_ + "/olvaris-util.log");
    auto r = Tool(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << what << r.output;
    ASSERT_FALSE(r.lines.empty()) << what;
    EXPECT_EQ(r.lines[0]["message"], "Log level is set to: info") << what;
    EXPECT_EQ(r.Fatal(), c.fatal) << what;
    if (!c.fatal.empty()) {
      const Json& last = r.lines.back();
      EXPECT_EQ(last["message"], "failed to run command") << what;
      // The command word is the second argument, for example "backup" in {"-command", "backup"}.
      // Cases with a single argument expect "".
      const std::string word = c.args.size() > 1 ? c.args[1] : "";
      EXPECT_EQ(last["data"], (Json{{"command", word}})) << what;
    } else if (c.exitCode == 1) {
      EXPECT_EQ(r.lines.size(), 1u) << what << ": status logs nothing";
    }
    EXPECT_NE(r.output.find(c.output), std::string::npos) << what << r.output;
    // The same lines in the log file of the temporary folder.
    std::vector<Json> file;
    std::ifstream in(tmp_ + "/olvaris-util.log");
    for (std::string line; std::getline(in, line);) file.push_back(*utils::json::Parse(line));
    EXPECT_EQ(file, r.lines) << what;
  }
  // None of the cases may create either folder, even the ones that get past validation.
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(UtilTest, LogLinkPlantedInTheTemporaryFolderIsNotFollowed) {
  const std::string victim = root_.Write("victim", "keep");
  // A symlink is planted where the tool's log file goes. After the run the link is gone, a regular
  // log file stands in its place, and the target file is unchanged.
  fs::create_symlink(victim, tmp_ + "/olvaris-util.log");
  auto r = Tool({"-command", "stop"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testutil::ReadFile(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp_ + "/olvaris-util.log"));
  EXPECT_NE(testutil::ReadFile(tmp_ + "/olvaris-util.log").find("Log level is set to: info"), std::string::npos);
}

TEST_F(UtilTest, InstallIntoTemporaryRoot) {
  // An earlier data folder keeps its content, under the new list.
  fs::create_directories(data_);
  const std::string cad = root_.Write("data/CAD.json", "{}");
  // The file is made readable and writable by everyone before the install. The list checked below
  // shows that the install narrowed it.
  fs::permissions(cad, fs::perms(0666));
  ASSERT_NO_FATAL_FAILURE(Install());

  for (const auto& folder : {inst_, data_}) {
    EXPECT_EQ(Facl(folder), kFolderAcl) << folder;
    EXPECT_EQ(Facl(folder, true), kFolderAcl) << folder;
  }
  EXPECT_EQ(Facl(cad), "user::rw-\ngroup::---\ngroup:0:rw-\nmask::rw-\nother::---\n\n");
  EXPECT_EQ(testutil::ReadFile(cad), "{}");

  // The program: a copy that runs, for the owner and the administrators only.
  EXPECT_EQ(testutil::ReadFile(program_), testutil::ReadFile(OLVARIS_PROGRAM));
  EXPECT_EQ(::access(program_.c_str(), X_OK), 0);
  // The group 0 entry grants rwx, but the mask r-x limits it, so its effective rights are r-x.
  EXPECT_EQ(Facl(program_), "user::rwx\ngroup::---\ngroup:0:rwx\t#effective:r-x\nmask::r-x\nother::---\n\n");

  EXPECT_EQ(testutil::ReadFile(inst_ + "/env.json"),
            "{\n"
            "  \"natsServerPort\": \"\",\n"
            "  \"natsClientCertPath\": \"\",\n"
            "  \"natsClientPrivateKeyPath\": \"\",\n"
            "  \"natsCaCertPath\": \"/etc/stavelin/ca.pem\",\n"
            "  \"stavelinComponentDataPath\": \"" +
                data_ +
                "\",\n"
                "  \"basePort\": 0,\n"
                "  \"logLevel\": \"info\"\n"
                "}");
  // env.json grants nothing to group or others.
  EXPECT_EQ(Mode(inst_ + "/env.json") & 077, 0u);

  // The installed program recorded itself as the service, stopped.
  auto svc = Service();
  ASSERT_TRUE(svc);
  auto cfg = svc->Config();
  ASSERT_TRUE(cfg);
  // The recorded binary path is wrapped in quotes; the installation folder's name holds a space.
  EXPECT_EQ(cfg->binaryPathName, "\"" + program_ + "\"");
  EXPECT_EQ(cfg->startType, platform::kStartManual);
  EXPECT_EQ(State(), ServiceState::Stopped);
  // status exits with 1 for a stopped service.
  EXPECT_EQ(Tool({"-command", "status"}).exitCode, 1);
}

TEST_F(UtilTest, UpgradeStopsTheRunningServiceAndKeepsTheData) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  // The data folder content written while the service runs must survive the upgrade.
  const std::string kept = root_.Write("data/kept.txt", "data");
  // Only the installation's own files are replaced; one the tool did not put
  // there stays.
  root_.Write("install dir/stale.dll", "old");
  auto r = Tool({"-command", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(State(), ServiceState::Stopped);
  EXPECT_EQ(ProgramLogCount("running command"), 4);  // install, start, stop, install
  EXPECT_EQ(testutil::ReadFile(inst_ + "/stale.dll"), "old");
  EXPECT_TRUE(fs::exists(program_));
  EXPECT_EQ(testutil::ReadFile(kept), "data");
  EXPECT_TRUE(fs::exists(data_ + "/CAD.json"));  // written by the service while it ran
  EXPECT_NE(testutil::ReadFile(inst_ + "/env.json").find("\"basePort\": 0"), std::string::npos);
  ASSERT_TRUE(Service());
}

TEST_F(UtilTest, InstallWithoutTheProgramLeavesTheOldInstallation) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  const std::string env = testutil::ReadFile(inst_ + "/env.json");
  // Without the new program in the working folder, install must fail before it touches the
  // installed program or env.json. The running service must keep running.
  fs::remove(work_ + "/" + kName);
  auto r = Tool({"-command", "install"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.Fatal(), "unable to open the file \"QuembraOlvaris\": open QuembraOlvaris: No such file or directory");
  EXPECT_EQ(testutil::ReadFile(program_), testutil::ReadFile(OLVARIS_PROGRAM));
  EXPECT_EQ(testutil::ReadFile(inst_ + "/env.json"), env);
  EXPECT_EQ(State(), ServiceState::Running);

  // A folder in the program's place is no program either.
  fs::create_directory(work_ + "/" + kName);
  r = Tool({"-command", "install"});
  EXPECT_EQ(r.Fatal(), "unable to open the file \"QuembraOlvaris\": read QuembraOlvaris: Is a directory");
  EXPECT_EQ(State(), ServiceState::Running);
  EXPECT_EQ(Tool({"-command", "stop"}).exitCode, 0);
}

TEST_F(UtilTest, StartStatusBackupStopRemoveAgainstTheServiceProgram) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  const std::string env = testutil::ReadFile(inst_ + "/env.json");
  // The broker port and the base port recorded in env.json come from the environment that ToolEnv
  // built after StartSim.
  EXPECT_NE(env.find("\"natsServerPort\": \"" + std::to_string(broker_->Port()) + "\""), std::string::npos) << env;
  EXPECT_NE(env.find("\"basePort\": " + std::to_string(sim_.Port() - 4)), std::string::npos) << env;
  EXPECT_EQ(Tool({"-command", "status"}).exitCode, 0);
  // Paused is not running.
  ASSERT_TRUE(Service()->Control(platform::kControlPause));
  ASSERT_TRUE(testutil::WaitUntil([&] { return State() == ServiceState::Paused; }, 10s));
  EXPECT_EQ(Tool({"-command", "status"}).exitCode, 1);
  ASSERT_TRUE(Service()->Control(platform::kControlContinue));
  ASSERT_TRUE(WaitRunning());

  // The backup runs in a child of its own beside the running service.
  auto r = Tool({"-command", "backup"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The service program's log shows that the backup completed, and the simulator's journal shows
  // exactly one backup request, aimed at the backup folder.
  EXPECT_EQ(ProgramLogCount("database backup completed successfully"), 1);
  for (const char* name : {"CAD.json", "snapshots.json"}) {
    EXPECT_EQ(testutil::ReadFile(backup_ + "/" + name), testutil::ReadFile(data_ + "/" + name)) << name;
    // The copies in the backup folder have mode 0600, whatever modes the originals in the data
    // folder have.
    EXPECT_EQ(Mode(backup_ + "/" + name), 0600u) << name;
  }
  int requests = 0;
  for (const auto& j : sim_.Journal())
    if (j.value("subject", "") == "internal.dbms.backup") {
      ++requests;
      EXPECT_EQ(j["json"]["destinationFolder"], backup_);
    }
  EXPECT_EQ(requests, 1);

  // A failed backup shows only in the program's log: the tool still ends with 0.
  ASSERT_FALSE(sim_.Reload(
      Json{{"nats", {{"backup", {{"events", Json::array({Json{{"status", "Error"}, {"message", "disk full"}}})}}}}}}));
  r = Tool({"-command", "backup"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ProgramLogCount("failed to run command"), 1);

  // A start without a base port fails before anything is written or run.
  r = Tool({"-command", "start"}, {{"STAVELIN_PORT_NUMBER_BASE", ""}});
  // An empty base port fails while it is parsed as a number, and env.json stays byte for byte as
  // it was.
  EXPECT_EQ(r.Fatal(), "strconv.Atoi: parsing \"\": invalid syntax");
  EXPECT_EQ(testutil::ReadFile(inst_ + "/env.json"), env);

  EXPECT_EQ(Tool({"-command", "stop"}).exitCode, 0);
  EXPECT_EQ(State(), ServiceState::Stopped);
  EXPECT_EQ(Tool({"-command", "status"}).exitCode, 1);
  const int commands = ProgramLogCount("running command");
  EXPECT_EQ(Tool({"-command", "stop"}).exitCode, 0);
  // A second stop of a stopped service must not run the service program at all, so its "running
  // command" count stays the same.
  EXPECT_EQ(ProgramLogCount("running command"), commands) << "nothing is run for a stopped service";

  r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Service());
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(UtilTest, RemoveOfARunningServiceStopsItFirst) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  auto r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Service());
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(UtilTest, RemoveWithTheInstallationFolderGoneOrTheServiceGone) {
  ASSERT_NO_FATAL_FAILURE(Install());
  // With the installation folder moved away, remove cannot start the installed program. It fails
  // and leaves both the data folder and the service in place.
  fs::rename(inst_, root_.File("moved"));
  auto r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.Fatal(), "command \"remove\" failed: failed to start " + program_ + ": No such file or directory");
  EXPECT_TRUE(fs::exists(data_));
  EXPECT_TRUE(Service());

  // Back in place but the service deleted by hand: both folders still go.
  fs::rename(root_.File("moved"), inst_);
  // Delete returns an error value, so false means the service was deleted.
  ASSERT_FALSE(Service()->Delete());
  r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(UtilTest, FoldersTheToolDidNotMakeAreRefusedUntouched) {
  // Install: an installation folder with something else in it, a data folder
  // with something else in it; neither gets the tool's access list.
  for (const auto& folder : {inst_, data_}) {
    SCOPED_TRACE(folder);
    fs::create_directories(folder);
    const std::string other = folder + "/someone-elses.txt";
    std::ofstream(other) << "keep";
    fs::permissions(other, fs::perms(0644));
    const std::string acl = Facl(folder);
    auto r = Tool({"-command", "install"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::string what = folder == inst_ ? "installation" : "data";
    // rfind with position 0 checks only for a prefix. The rest of the message, which names what an
    // earlier installation would hold, is not compared.
    EXPECT_EQ(r.Fatal().rfind(what + " folder \"" + folder + "\" is not empty and holds no earlier ", 0), 0u)
        << r.Fatal();
    EXPECT_EQ(testutil::ReadFile(other), "keep");
    EXPECT_EQ(Mode(other), 0644u);
    // The folder's access list must be the same as before the refused install.
    EXPECT_EQ(Facl(folder), acl);
    EXPECT_FALSE(fs::exists(inst_ + "/" + kName));
    EXPECT_FALSE(Service());
    fs::remove_all(folder);
  }

  // Remove: a folder that no longer looks like the tool's own stops the
  // removal before anything goes, the other folder and the service included.
  ASSERT_NO_FATAL_FAILURE(Install());
  // With env.json gone and a foreign file added, the installation folder no longer matches what
  // the tool made. Remove must stop before it deletes anything.
  fs::remove(inst_ + "/env.json");
  root_.Write("install dir/notes.txt", "mine");
  auto r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.Fatal().find("holds no earlier installation"), std::string::npos) << r.Fatal();
  EXPECT_TRUE(fs::exists(program_));
  EXPECT_TRUE(fs::exists(data_));
  EXPECT_TRUE(Service());

  // Without the notes the folder holds only the tool's own files again.
  fs::remove(inst_ + "/notes.txt");
  ASSERT_NO_FATAL_FAILURE(Install());
  fs::remove_all(data_ + "/logs");  // the program's log of its "install"
  root_.Write("data/notes.txt", "mine");
  r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.Fatal().find("holds no earlier data folder"), std::string::npos) << r.Fatal();
  EXPECT_TRUE(fs::exists(program_));
  EXPECT_EQ(testutil::ReadFile(data_ + "/notes.txt"), "mine");
  EXPECT_TRUE(Service());

  // With the data folder's own files beside it, the notes go with the folder.
  root_.Write("data/CAD.json", "{}");
  r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(Service());
}

TEST_F(UtilTest, RemoveWithAFileSystemMountedBelowDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(Install());
  root_.Write("data/CAD.json", "{}");
  fs::create_directories(root_.File("elsewhere"));
  const std::string kept = root_.Write("elsewhere/remote.csv", "row");
  // The mount point sits inside the data folder, so remove finds it while it walks the tree it
  // would delete.
  const std::string point = data_ + "/shares/host_share";
  fs::create_directories(point);
  // A share, and a bind mount of the very same file system (same st_dev).
  for (const std::string& mount : {"mount -t tmpfs olvaris-test '" + point + "'",
                                   "mount --bind '" + root_.File("elsewhere") + "' '" + point + "'"}) {
    SCOPED_TRACE(mount);
    // Mounting needs privileges. If either mount fails, the whole test is skipped.
    if (std::system((mount + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot mount here";
    auto r = Tool({"-command", "remove"});
    // The share is unmounted right after the tool returns, so the checks below and the next mount
    // start from a plain folder again.
    std::system(("umount '" + point + "'").c_str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.Fatal(),
              "failed to remove \"" + data_ + "\": " + point + " is a mounted file system; unmount it first");
    EXPECT_TRUE(fs::exists(program_));
    EXPECT_TRUE(fs::exists(inst_ + "/env.json"));
    EXPECT_TRUE(fs::exists(data_ + "/CAD.json"));
    EXPECT_TRUE(Service());
  }
  // The folder that was bind-mounted keeps its file, so the refused remove did not delete through
  // the mount.
  EXPECT_EQ(testutil::ReadFile(kept), "row");
  // Once unmounted the removal finishes.
  auto r = Tool({"-command", "remove"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(inst_));
  EXPECT_EQ(testutil::ReadFile(kept), "row");
}

TEST_F(UtilTest, ConfigurationSheetWritesOnlyOverNothingOrAFile) {
  const std::string target = root_.Write("target.txt", "keep");
  const std::string fifo = root_.File("fifo"), link = root_.File("link"), folder = root_.File("folder"),
                    sock = root_.File("sock"), device = root_.File("null");
  // Every path in refused exists but is not a regular file: a fifo, a symlink to a regular file, a
  // folder and a bound socket.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(target, link);
  fs::create_directory(folder);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  std::vector<std::string> refused{fifo, link, folder, sock};
  // A stand-in for /dev/null, where the machine lets us make one.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back(device);
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    struct stat before {};
    // lstat examines the symlink itself rather than its target.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    auto r = Tool({"-command", "generateConfigurationSheetContent"},
                  {{"STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH", path}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.Fatal(), "configuration sheet path \"" + path + "\" is not a regular file; it is left as it is");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // Unchanged mode and inode show that the path was neither replaced nor rewritten.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(testutil::ReadFile(target), "keep");
  // An earlier sheet is replaced, a missing one made.
  for (const auto& path : {target, root_.File("new.html")}) {
    auto r = Tool({"-command", "generateConfigurationSheetContent"},
                  {{"STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH", path}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // With no configuration files in the data folder, the sheet written is empty, over an earlier
    // file or at a new path alike.
    EXPECT_EQ(testutil::ReadFile(path), "") << path;
    EXPECT_EQ(Mode(path), 0600u) << path;
  }
}

TEST_F(UtilTest, KilledUpgradeLeavesOneWholeInstallation) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::string original = testutil::ReadFile(OLVARIS_PROGRAM);
  std::vector<std::string> versions{original};
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Each upgrade brings a program of its own (bytes after the image do not
    // change how it runs).
    const std::string next = original + "\nversion " + std::to_string(i);
    fs::remove(work_ + "/" + kName);
    std::ofstream(work_ + "/" + kName, std::ios::binary) << next;
    fs::permissions(work_ + "/" + kName, fs::perms(0755));
    versions.push_back(next);
    const pid_t pid = Spawn({"-command", "install"});
    ASSERT_GT(pid, 0);
    // A moment somewhere inside the upgrade, the service program's own
    // "install" included: the whole process group dies at once.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(-pid, SIGKILL);
    WaitExit(pid);
    const std::string program = testutil::ReadFile(program_);
    // The installed program must equal one whole version from the list, never a partly written
    // mix.
    EXPECT_NE(std::find(versions.begin(), versions.end(), program), versions.end())
        << "a program of " << program.size() << " bytes";
    auto env = utils::json::Parse(testutil::ReadFile(inst_ + "/env.json"));
    ASSERT_TRUE(env);
    // Whatever point the kill hit, env.json must still parse and name the data folder.
    EXPECT_EQ((*env)["stavelinComponentDataPath"], data_);
  }
  // The next install finishes what the last one began.
  ASSERT_NO_FATAL_FAILURE(Install());
  EXPECT_EQ(testutil::ReadFile(program_), versions.back());
  ASSERT_TRUE(Service());
  EXPECT_EQ(Service()->Config()->binaryPathName, "\"" + program_ + "\"");
}

TEST_F(UtilTest, ConcurrentInstallAndRemoveEndInOneOfTheirStates) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(Install());
    const pid_t install = Spawn({"-command", "install"});
    const pid_t remove = Spawn({"-command", "remove"});
    // Both the install and the remove must end with 0, and the machine must end fully installed or
    // fully removed.
    EXPECT_EQ(WaitExit(install), 0);
    EXPECT_EQ(WaitExit(remove), 0);
    // Fully installed means the program, env.json, the data folder and the service all exist.
    // Fully removed means none of the folders and no service exist.
    const bool installed = fs::exists(program_) && fs::exists(inst_ + "/env.json") && fs::exists(data_) && Service();
    const bool removed = !fs::exists(inst_) && !fs::exists(data_) && !Service();
    EXPECT_TRUE(installed || removed) << "program " << fs::exists(program_) << " env.json "
                                      << fs::exists(inst_ + "/env.json") << " data " << fs::exists(data_) << " service "
                                      << bool(Service());
  }
}

TEST_F(UtilTest, TheComponentsPortsAreNoneTheKernelGivesToClients) {
  // The component's API is the simulator (basePort+4) and its own server
  // listens at basePort+46: a port of the ephemeral range can be taken by
  // any other test's client between two starts, and the service then ends.
  ASSERT_NO_FATAL_FAILURE(StartSim());
  // Reads the lower bound of the kernel's ephemeral port range. If the file cannot be read, low
  // keeps 32768.
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  range >> low;
  EXPECT_GT(sim_.Port() - 4, 1024);
  // The highest port the component uses is basePort+46, which is the simulator's port plus 42. It
  // must lie below the ephemeral range.
  EXPECT_LT(sim_.Port() + 42, low) << "simulator at " << sim_.Port();
}

TEST_F(UtilTest, StopIsDoneOnlyWhenTheServiceStopped) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  // A paused service runs: stop stops it, status still says not running.
  ASSERT_TRUE(Service()->Control(platform::kControlPause));
  ASSERT_TRUE(testutil::WaitUntil([&] { return State() == ServiceState::Paused; }, 10s));
  EXPECT_EQ(Tool({"-command", "status"}).exitCode, 1);
  auto r = Tool({"-command", "stop"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(State(), ServiceState::Stopped);

  // A stop held up by the page removal outlasts the wait: an error, and the
  // upgrade after it leaves the running installation alone.
  ASSERT_EQ(Tool({"-command", "start"}).exitCode, 0);
  ASSERT_TRUE(WaitRunning());
  const Json events = Json::array({Json{{"status", "Running"}}, Json{{"status", "Ok"}}});
  Json nats{{"backup", {{"events", events}}}};
  // The hold fault on RemoveWebPage keeps the service's stop from finishing, so the tool's wait
  // for the stopped state runs out.
  ASSERT_FALSE(sim_.Reload(Json{{"nats", nats}, {"faults", {{"WebPageFacade/RemoveWebPage", {{"hold", true}}}}}}));
  r = Tool({"-command", "stop"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.Fatal(), "the service did not stop: failed to run command: timeout waiting for service to go to state=1");
  const std::string env = testutil::ReadFile(inst_ + "/env.json");
  r = Tool({"-command", "install"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // A stop that fails also blocks the upgrade, which leaves env.json and the service untouched.
  EXPECT_EQ(r.Fatal().rfind("failed to stop service before upgrade: the service did not stop: ", 0), 0u) << r.Fatal();
  EXPECT_EQ(testutil::ReadFile(inst_ + "/env.json"), env);
  EXPECT_TRUE(Service());
  // Let the removal through: the stop ends.
  ASSERT_FALSE(sim_.Reload(Json{{"nats", nats}}));
  EXPECT_TRUE(testutil::WaitUntil([&] { return State() == ServiceState::Stopped; }, 30s));
  EXPECT_EQ(Tool({"-command", "stop"}).exitCode, 0);
}

TEST_F(UtilTest, TheStopOfARunningServiceIsDoneOnlyOnceItsProcessEnded) {
  // The service's process reports stopped and gives up the service before
  // it ends; until then it holds the instance lock, which the next console
  // run or start finds taken and an upgrade or removal reads as a console run.
  ASSERT_NO_FATAL_FAILURE(
      StartSim(Json{{"backup", {{"events", Json::array({Json{{"status", "Running"}}, Json{{"status", "Ok"}}})}}}}));
  for (const char* word : {"stop", "install", "remove"}) {
    SCOPED_TRACE(word);
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_EQ(Tool({"-command", "start"}).exitCode, 0);
    ASSERT_TRUE(WaitRunning());
    auto running = Service()->Query();
    // A processId of 0 would give nothing to hold, so the test requires a real process.
    ASSERT_TRUE(running && running->processId != 0);
    testutil::EndHold hold(pid_t(running->processId), 1s);
    // Seized() false skips the rest of the test.
    if (!hold.Seized()) GTEST_SKIP() << "cannot trace the service's process here";
    auto r = Tool({"-command", word});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(hold.Held());
    // Once the tool has returned, no process holds the instance lock any more, so the tool's
    // command did not return before the process had ended.
    EXPECT_FALSE(InstanceLockHeld());
  }
}

TEST_F(UtilTest, TheServiceProgramsErrorsReachTheInstaller) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  // A start of a running service fails inside the program, which still ends
  // with 0: its error is on the tool's standard error.
  auto r = Tool({"-command", "start"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  bool seen = false;
  for (const auto& l : r.lines)
    if (l.value("message", "") == "the service program reported an error") {
      seen = true;
      EXPECT_EQ(l["level"], "ERROR");
      // The service program's error reaches the tool's log as an ERROR line that carries the
      // program's message and the command word, while the tool still exits with 0.
      EXPECT_EQ(l["error"]["message"],
                std::string("failed to run command: could not start service: ") + platform::kErrAlreadyRunning);
      EXPECT_EQ(l["data"], (Json{{"command", "start"}}));
    }
  EXPECT_TRUE(seen) << r.output;
  ASSERT_EQ(Tool({"-command", "stop"}).exitCode, 0);

  // The tool's own working folder gone (an installer run from a folder it
  // deleted): the program runs in the installation folder.
  const std::string gone = root_.File("gone");
  fs::create_directories(gone);
  // The shell enters the folder, removes it, drops its own argument and execs the tool with the
  // rest. The tool therefore starts in a working folder that no longer exists.
  r = Tool({"-command", "start"}, {}, {"sh", "-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh", gone});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(WaitRunning());
}

TEST_F(UtilTest, AConsoleRunOfTheInstalledProgramIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  ASSERT_EQ(Tool({"-command", "stop"}).exitCode, 0);
  // A console run of the installed program, in its own process group and with its output dropped.
  const pid_t debug = Spawn({"debug"}, program_);
  ASSERT_GT(debug, 0);
  // Its instance lock says it runs: taken, and the console run still there
  // (one that ended at its start left the lock to no one).
  EXPECT_TRUE(testutil::WaitUntil([&] { return InstanceLockHeld() && StillRuns(debug); }, 30s));
  const std::string env = testutil::ReadFile(inst_ + "/env.json");
  for (const char* word : {"install", "remove"}) {
    auto r = Tool({"-command", word});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.Fatal(), "the service program in \"" + inst_ + "\" is running (QuembraOlvaris debug?); stop it first")
        << word;
    EXPECT_EQ(testutil::ReadFile(program_), testutil::ReadFile(OLVARIS_PROGRAM)) << word;
    EXPECT_EQ(testutil::ReadFile(inst_ + "/env.json"), env) << word;
    EXPECT_TRUE(Service()) << word;
  }
  ::kill(debug, SIGINT);
  EXPECT_EQ(WaitExit(debug), 0);
  EXPECT_EQ(Tool({"-command", "remove"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(inst_));
}

TEST_F(UtilTest, TheLogFileIsTheToolsOwn) {
  // Another user's file under the name is neither appended to nor replaced.
  const std::string log = root_.Write("tmp/olvaris-util.log", "someone else's\n");
  // Giving the file to another user needs privileges, so without them the test is skipped.
  if (::chown(log.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the file away";
  auto r = Tool({"-command", "stop"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testutil::ReadFile(log), "someone else's\n");
  ASSERT_GE(r.lines.size(), 2u) << r.output;
  // The second log line explains why the tool logs to standard error only.
  EXPECT_EQ(r.lines[1]["message"], "logging to standard error only");
  EXPECT_EQ(r.lines[1]["data"]["reason"], "the log file \"" + log + "\" belongs to another user");

  // A missing temporary folder is not made.
  const std::string missing = root_.File("no-tmp");
  // TMPDIR names a folder that does not exist. The tool still succeeds and does not create it.
  r = Tool({"-command", "stop"}, {{"TMPDIR", missing}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(UtilTest, AnAdministratorsGroupOtherThanRootsIsWarnedAbout) {
  // Any group id other than 0 causes exactly one warning, which carries the group id as data.
  auto r = Tool({"-command", "install"}, {{"OLVARIS_ADMINISTRATORS_GROUP", "65534"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int warnings = 0;
  for (const auto& l : r.lines)
    if (l.value("level", "") == "WARN" &&
        l.value("message", "") ==
            "the administrators group is not root's: its members may change the program "
            "that root runs") {
      ++warnings;
      EXPECT_EQ(l["data"]["group"], "65534");
    }
  EXPECT_EQ(warnings, 1) << r.output;
  r = Tool({"-command", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Without the variable, install logs no WARN line at all.
  for (const auto& l : r.lines) EXPECT_NE(l.value("level", ""), "WARN") << l;
}

// The sheet read back by an HTML parser.
Json ParseSheet(const std::string& path) {
  // The script at OLVARIS_SHEET_HTML parses the sheet as HTML and prints a JSON summary of its
  // tags, text and sections.
  auto r = utils::RunProcess({"python3", OLVARIS_SHEET_HTML, path});
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->output : r.error().message());
  // A failed run becomes an error result, so both paths reach the same check. Any failure returns
  // an empty object.
  auto j = r ? utils::json::Parse(r->output) : utils::Result<Json>(utils::Error("no output"));
  EXPECT_TRUE(j) << (r ? r->output : "");
  return j ? *j : Json::object();
}

TEST_F(UtilTest, ConfigurationSheetParsedAsHtml) {
  fs::create_directories(data_);
  // The CAD file holds markup in a value, the same secret under three differently cased password
  // keys, a nested object and a large number.
  root_.Write("data/CAD.json", R"({
 "path": "<script>alert('cad')</script>",
 "password": "c2VjcmV0",
 "Password": "c2VjcmV0",
 "PASSWORD": "c2VjcmV0",
 "enabled": true,
 "cadMappings": {"officerNameColumn": "Officer & Co"},
 "retries": 1000000
})");
  // The snapshot file is not JSON and holds a closing pre tag and markup.
  root_.Write("data/snapshots.json", "not json </pre><b>bold</b>");
  const std::string out = root_.File("sheet/content.html");
  fs::create_directories(root_.File("sheet"));
  auto r = Tool({"-command", "generateConfigurationSheetContent"},
                {{"STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH", out}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Mode(out), 0600u);

  const Json sheet = ParseSheet(out);
  for (const auto& tag : sheet["tags"]) {
    // No script or b element may appear, so the markup in both files reached the sheet only as
    // text.
    EXPECT_NE(tag, "script");
    EXPECT_NE(tag, "b");
  }
  const std::string text = sheet["text"];
  std::string lower = text;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Keys named password in any letter case are left out, and so are their values.
  EXPECT_EQ(lower.find("password"), std::string::npos) << text;
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;

  ASSERT_EQ(sheet["sections"].size(), 2u);
  const Json& cad = sheet["sections"][0];
  EXPECT_EQ(cad["style"], "margin: 20px 0;");
  EXPECT_EQ(cad["heading"], "h4");
  EXPECT_EQ(cad["title"], "CAD Configuration");
  std::map<std::string, std::string> rows;
  for (const auto& row : cad["rows"]) {
    ASSERT_EQ(row.size(), 2u);
    rows[row[0]["text"]] = row[1]["text"];
  }
  EXPECT_EQ(rows,
            (std::map<std::string, std::string>{{"path", "<script>alert('cad')</script>"},
                                                {"enabled", "true"},
                                                {"cadMappings", "{\n  \"officerNameColumn\": \"Officer & Co\"\n}"},
                                                {"retries", "1e+06"}}));
  const Json& snaps = sheet["sections"][1];
  EXPECT_EQ(snaps["heading"], "h2");
  EXPECT_EQ(snaps["title"], "Snapshot Configuration");
  // A file that does not parse as JSON is shown as it is, inside a pre block, with its markup as
  // text.
  EXPECT_EQ(snaps["pre"], "not json </pre><b>bold</b>");

  // Neither file: an empty sheet, and the two files' absence logged.
  fs::remove(data_ + "/CAD.json");
  fs::remove(data_ + "/snapshots.json");
  r = Tool({"-command", "generateConfigurationSheetContent"},
           {{"STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH", out}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testutil::ReadFile(out), "");
  // Three log lines: the log level, then one line for each missing configuration file.
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[1]["message"], "No CAD configuration file found");
  EXPECT_EQ(r.lines[1]["data"], (Json{{"path", data_ + "/CAD.json"}}));
  EXPECT_EQ(r.lines[2]["message"], "No snapshot configuration file found");
}

}  // namespace
}  // namespace olvaris
