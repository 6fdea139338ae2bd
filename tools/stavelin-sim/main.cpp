// stavelin-sim: a simulated Stavelin server for tests and demos.
// See README.md for the command line and the scenario format.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "internal/tasks/taskgroup.h"
#include "tools/stavelin-sim/client_front.h"
#include "tools/stavelin-sim/db_provision.h"
#include "tools/stavelin-sim/https_server.h"
#include "tools/stavelin-sim/journal.h"
#include "tools/stavelin-sim/nats_side.h"
#include "tools/stavelin-sim/scenario.h"
#include "tools/stavelin-sim/sim.h"

namespace {

struct Options {
  std::string scenario, journal, cert, key, apiKey, nats;
  int port = 0;
  // The embedded browser's front: on when --front-upstream is given.
  std::string frontUpstream, frontUser;
  int frontPort = 0;
  long watchPid = 0;
  std::map<std::string, std::string> pg;  // --pg-<key> value: database provisioning
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "stavelin-sim: " << why << "\n"
            << "usage: stavelin-sim --scenario FILE --cert PEM --key PEM [--journal FILE] [--port N] [--api-key KEY] "
               "[--watch-pid PID] [--nats URL]\n"
            << "       [--pg-host H --pg-port N --pg-admin-user U --pg-admin-password P [--pg-name-prefix X]]\n"
            << "       [--front-upstream HOST:PORT [--front-port N] [--front-user TOKEN]]\n";
  std::exit(2);
}

int ParsePort(const std::string& v) {
  char* end = nullptr;
  const long p = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || p < 0 || p > 65535) Usage("bad port " + v);
  return static_cast<int>(p);
}

// The user whose token the front adds: the one given, else the first
// scenario user who may manage the system, else the first user.
std::string FrontUser(const Options& o, const stavelinsim::Scenario& s) {
  if (!o.frontUser.empty()) return o.frontUser;
  for (const auto& u : s.users)
    if (u.canManageSystem) return u.token;
  return s.users.empty() ? std::string() : s.users.front().token;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--scenario")
      o.scenario = value();
    else if (a == "--journal")
      o.journal = value();
    else if (a == "--cert")
      o.cert = value();
    else if (a == "--key")
      o.key = value();
    else if (a == "--api-key")
      o.apiKey = value();
    else if (a == "--nats")
      o.nats = value();
    else if (a == "--front-upstream")
      o.frontUpstream = value();
    else if (a == "--front-user")
      o.frontUser = value();
    else if (a == "--front-port")
      o.frontPort = ParsePort(value());
    else if (a.rfind("--pg-", 0) == 0)
      o.pg[a.substr(5)] = value();
    else if (a == "--watch-pid")
      o.watchPid = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--port")
      o.port = ParsePort(value());
    else
      Usage("unknown argument " + a);
  }
  if (o.scenario.empty()) Usage("--scenario is required");
  if (o.cert.empty() || o.key.empty()) Usage("--cert and --key are required");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opts = ParseArgs(argc, argv);

  // Signals go to one thread: SIGHUP reloads the scenario, SIGTERM/SIGINT end.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto scenario = stavelinsim::LoadScenario(opts.scenario);
  if (!scenario.ok()) {
    std::cerr << "stavelin-sim: " << scenario.error().message() << std::endl;
    return 1;
  }
  stavelinsim::Journal journal;
  if (auto err = journal.Open(opts.journal)) {
    std::cerr << "stavelin-sim: " << err.message() << std::endl;
    return 1;
  }
  stavelinsim::Sim sim(*scenario, journal, opts.apiKey);
  stavelinsim::RegisterCameraFacades(sim);
  stavelinsim::RegisterEventFacades(sim);
  stavelinsim::RegisterSystemFacades(sim);
  stavelinsim::RegisterWebPageFacade(sim);
  stavelinsim::RegisterTelemetryIngestion(sim);

  stavelinsim::HttpsServer https(sim);
  if (auto err = https.Listen(opts.cert, opts.key, static_cast<std::uint16_t>(opts.port))) {
    std::cerr << "stavelin-sim: " << err.message() << std::endl;
    return 1;
  }

  // Further peers (NATS responders, database provisioning) start here, from
  // the same scenario (Scenario::extra holds their sections) and journal,
  // and print their own "listening ..." line.
  if (!opts.pg.empty()) {
    if (auto err = stavelinsim::StartDbProvisioning(opts.pg)) Usage(err.message());
  }
  stavelinsim::NatsSide natsSide(sim);
  if (!opts.nats.empty()) {
    if (auto err = natsSide.Start(opts.nats)) {
      std::cerr << "stavelin-sim: " << err.message() << std::endl;
      return 1;
    }
    std::printf("listening nats %s\n", opts.nats.c_str());
  }

  std::unique_ptr<stavelinsim::ClientFront> front;
  if (!opts.frontUpstream.empty()) {
    auto fo = stavelinsim::ClientFront::ParseUpstream(opts.frontUpstream);
    if (!fo.ok()) Usage(fo.error().message());
    fo->userToken = FrontUser(opts, *scenario);
    if (fo->userToken.empty()) Usage("--front-upstream needs --front-user or a user in the scenario");
    front = std::make_unique<stavelinsim::ClientFront>(*fo);
    if (auto err = front->Listen(opts.cert, opts.key, static_cast<std::uint16_t>(opts.frontPort))) {
      std::cerr << "stavelin-sim: " << err.message() << std::endl;
      return 1;
    }
    std::printf("listening front https 127.0.0.1:%u\n", static_cast<unsigned>(front->Port()));
  }

  std::printf("listening https 127.0.0.1:%u\n", static_cast<unsigned>(https.Port()));
  std::fflush(stdout);

  // The servers' accept loops and the watch of the parent; the process ends
  // with _Exit from the signal loop below, never by leaving main.
  olvaris::tasks::TaskGroup tasks;
  tasks.Go([&https](std::stop_token) { https.Serve(); });
  if (front) tasks.Go([&front](std::stop_token) { front->Serve(); });

  // A test that dies without stopping us must not leave us running.
  if (opts.watchPid > 0) {
    tasks.Go([pid = opts.watchPid](std::stop_token stop) {
      while (olvaris::tasks::SleepFor(stop, std::chrono::milliseconds(500)))
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::_Exit(0);
    });
  }

  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGHUP) {
      auto again = stavelinsim::LoadScenario(opts.scenario);
      if (!again.ok()) {
        std::cerr << "stavelin-sim: reload failed, keeping the old scenario: " << again.error().message() << std::endl;
        continue;
      }
      sim.Replace(*again);
      std::printf("reloaded scenario\n");
      std::fflush(stdout);
      continue;
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
}
