/*
 * Starts the simulator as a detached child whose files live in a private temp folder, finds the
 * port it serves by reading its output log, and afterwards talks to it only through files and
 * signals. Reload rewrites the scenario file and sends SIGHUP, while Journal reads the journal
 * file line by line as JSON. Start picks a random port below the kernel's ephemeral range and
 * retries when the simulator reports it in use. Stop sends SIGTERM, then SIGKILL, and removes the
 * folder.
 */
#include "internal/testutil/sim_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/testutil/testutil.h"
#include "internal/utils/fs.h"
#include "internal/utils/process.h"

namespace olvaris::testutil {

namespace {

// Replaced whole: the simulator rereads the scenario while it runs.
utils::Error WriteAll(const std::string& path, const std::string& text) {
  if (auto e = utils::fs::ReplaceFile(path, text, 0644)) return utils::Error::Wrap("cannot write " + path, e);
  return {};
}

// Signal 0 only checks that the pid exists. The stat line is "PID (NAME) STATE ...", and the name
// may hold ')' or spaces, so the state is read two characters after the last ')'; e.g. "12 (a) b)
// Z" gives Z.
bool Running(int pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie left for init counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(stat, s);
  const auto close = s.rfind(')');
  return !(close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z');
}

// The component's ports are derived from the simulator's: its API is the
// simulator (basePort+4) and its own HTTPS server listens 42 above. A port
// that the kernel hands out for outgoing connections can be taken by any
// other test's client between two starts of the component, which then ends
// at once; below the ephemeral range only an explicit bind takes a port.
constexpr int kLowestPort = 10000;
constexpr int kDerivedPortsAbove = 42;
constexpr int kPortAttempts = 20;

int EphemeralRangeStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // The range start must leave room for the derived ports above kLowestPort, otherwise 32768 is
  // used. With 32768, ports are picked from 10000 to 32725, so port+42 is at most 32767.
  if (in >> low && low > kLowestPort + 2 * kDerivedPortsAbove) return low;
  return 32768;
}

int PortBelowEphemeralRange() {
  // Seeded once from random_device and kept for the life of the process.
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(kLowestPort, EphemeralRangeStart() - kDerivedPortsAbove - 1);
  return pick(rng);
}

}  // namespace

std::string SimulatorPath() {
  // A non-empty OLVARIS_STAVELIN_SIM takes precedence over the path compiled in.
  if (const char* p = std::getenv("OLVARIS_STAVELIN_SIM"); p && *p) return p;
  return OLVARIS_STAVELIN_SIM_PATH;
}

std::vector<std::string> SimPostgresArgs(const std::string& namePrefix) {
  std::vector<std::string> args{
      "--pg-host",       Env("OLVARIS_TEST_PG_HOST"), "--pg-port",           Env("OLVARIS_TEST_PG_PORT"),
      "--pg-admin-user", Env("OLVARIS_TEST_PG_USER"), "--pg-admin-password", Env("OLVARIS_TEST_PG_PASSWORD")};
  if (!namePrefix.empty()) args.insert(args.end(), {"--pg-name-prefix", namePrefix});
  return args;
}

SimProcess::~SimProcess() { Stop(); }

utils::Error SimProcess::Start(const Json& scenario, SimOptions options) {
  dir_ = MakeTempDir("stavelin-sim");
  certPath_ = dir_ + "/cert.pem";
  keyPath_ = dir_ + "/key.pem";
  scenarioPath_ = dir_ + "/scenario.json";
  journalPath_ = dir_ + "/journal.jsonl";
  outPath_ = dir_ + "/output.log";
  apiKey_ = options.apiKey;
  key_ = options.key ? options.key : NewKey();
  cert_ = options.cert ? options.cert : NewCert(key_);
  if (auto e = WriteCertPem(certPath_, cert_)) return e;
  if (auto e = WriteKeyPem(keyPath_, key_)) return e;
  if (auto e = WriteAll(scenarioPath_, utils::json::Write(scenario, {2, false}))) return e;
  if (auto e = WriteAll(journalPath_, "")) return e;

  // A port given by the caller is used as it is; else one below the
  // ephemeral range, another when that one is in use.
  const bool portGiven =
      std::find(options.extraArgs.begin(), options.extraArgs.end(), "--port") != options.extraArgs.end();
  for (int attempt = 1;; ++attempt) {
    const int port = portGiven ? 0 : PortBelowEphemeralRange();
    // A retry empties the output log first, so the search for the listening line and for "in use"
    // only sees this attempt's output.
    if (attempt > 1)
      if (auto e = WriteAll(outPath_, "")) return e;
    std::vector<std::string> argv{SimulatorPath(),
                                  "--scenario",
                                  scenarioPath_,
                                  "--journal",
                                  journalPath_,
                                  "--cert",
                                  certPath_,
                                  "--key",
                                  keyPath_,
                                  "--port",
                                  std::to_string(port),
                                  "--api-key",
                                  apiKey_,
                                  "--watch-pid",
                                  std::to_string(::getpid())};
    if (!options.natsUrl.empty()) argv.insert(argv.end(), {"--nats", options.natsUrl});
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    auto pid = utils::StartDetached(argv, {}, outPath_);
    if (!pid.ok()) return pid.error();
    pid_ = *pid;
    port_ = 0;
    bool ended = false;
    testutil::WaitUntil(
        [&] {
          const std::string out = ReadFile(outPath_);
          const std::string tag = "listening https 127.0.0.1:";
          if (auto at = out.find(tag); at != std::string::npos) {
            const auto end = out.find('\n', at);
            if (end != std::string::npos) {
              port_ = std::stoi(out.substr(at + tag.size(), end - at - tag.size()));
              return true;
            }
          }
          ended = !Running(pid_);
          return ended;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    if (port_ != 0) return {};
    const std::string out = ReadFile(outPath_);
    // Still running but without a port after 10 s: Stop kills it and removes the folder.
    if (!ended) {
      Stop();
      return utils::Error("stavelin-sim did not report its port: " + out);
    }
    // The process has ended, so pid_ is cleared before any retry or return.
    pid_ = 0;
    // Only a port chosen here is retried, and only when the output mentions "in use", for at most
    // kPortAttempts starts in all.
    if (!portGiven && attempt < kPortAttempts && out.find("in use") != std::string::npos) continue;
    return utils::Error("stavelin-sim ended: " + out);
  }
}

void SimProcess::Stop() {
  // pid_ is 0 before Start and after Stop, so a second Stop or the destructor returns here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Polls for two seconds after SIGTERM; a process still running then gets SIGKILL.
  testutil::WaitUntil([&] { return !Running(pid_); }, std::chrono::seconds(2), std::chrono::milliseconds(10));
  if (Running(pid_)) ::kill(pid_, SIGKILL);
  pid_ = 0;
  std::error_code ec;
  // The folder goes with the process, so the paths to the certificate, journal and log no longer
  // exist after Stop; removal errors are ignored.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string SimProcess::BaseUrl() const { return "https://localhost:" + std::to_string(port_); }

// Rereads the whole file on each call; blank lines and lines that fail to parse are skipped.
std::vector<Json> SimProcess::Journal() const {
  std::vector<Json> out;
  std::istringstream in(ReadFile(journalPath_));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = utils::json::Parse(line);
    if (j.ok()) out.push_back(*j);
  }
  return out;
}

// A line matches when its kind is "https" and, with a filter given, its facade and apiMethod
// joined by '/' equal the filter; e.g. facade "Auth" with apiMethod "Login" matches "Auth/Login".
// Missing fields count as "".
std::vector<Json> SimProcess::Calls(const std::string& facadeMethod) const {
  std::vector<Json> out;
  for (auto& j : Journal()) {
    if (j.value("kind", "") != "https") continue;
    if (!facadeMethod.empty() && j.value("facade", "") + "/" + j.value("apiMethod", "") != facadeMethod) continue;
    out.push_back(j);
  }
  return out;
}

bool SimProcess::WaitFor(const std::function<bool(const std::vector<Json>&)>& pred,
                         std::chrono::milliseconds timeout) const {
  // The predicate sees a freshly read journal every 20 ms.
  return testutil::WaitUntil([&] { return pred(Journal()); }, timeout, std::chrono::milliseconds(20));
}

void SimProcess::ClearJournal() {
  // The simulator appends, so truncating in place keeps its handle valid.
  std::ofstream(journalPath_, std::ios::trunc);
}

utils::Error SimProcess::Reload(const Json& scenario) {
  if (auto e = WriteAll(scenarioPath_, utils::json::Write(scenario, {2, false}))) return e;
  // The log's size before the signal marks where to look, so a "reloaded scenario" line from an
  // earlier reload does not count.
  const std::size_t before = ReadFile(outPath_).size();
  ::kill(pid_, SIGHUP);
  const bool reloaded = testutil::WaitUntil(
      [&] {
        const std::string out = ReadFile(outPath_);
        return out.size() > before && out.find("reloaded scenario", before) != std::string::npos;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
  if (!reloaded) return utils::Error("stavelin-sim did not reload its scenario");
  return {};
}

}  // namespace olvaris::testutil
