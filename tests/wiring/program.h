#pragma once
// The service program run as a black box for the end-to-end tests: its own
// installation folder (program, env.json, data and CAD folders, registry
// store with a web server certificate) and the running process.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/nats/testing/broker.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/registry_store.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

extern char** environ;

namespace olvaris::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::Json;

using testutil::Env;

// The program started from its own copy, with its own environment.
class Program {
 public:
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Start(const std::string& path, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The inherited environment without the variables the program reads.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string name = kv.substr(0, kv.find('='));
      if (name.rfind("OLVARIS_", 0) == 0 && name.rfind("OLVARIS_TEST_", 0) != 0) continue;
      envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, av.data(), ev.data()), 0);
  }

  void Interrupt() { ::kill(pid_, SIGINT); }

  // The exit code (a signal counts as minus its number); nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    std::optional<int> code;
    testutil::WaitUntil(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = 0;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
          return true;
        },
        limit, 20ms);
    return code;
  }

 private:
  pid_t pid_ = 0;
};

// One installation: the program beside its env.json, a data folder, a CAD
// drop folder and a registry store, all in a temporary folder.
class Installation {
 public:
  Installation() {
    fs::create_directories(inst_);
    fs::create_directories(data_);
    fs::create_directories(drop_);
    fs::copy_file(OLVARIS_PROGRAM, program_);
  }

  void WriteEnv(int basePort, int natsPort) {
    std::ofstream(inst_ + "/env.json") << Json{
        {"natsServerPort", std::to_string(natsPort)},
        {"stavelinComponentDataPath", data_},
        {"basePort", basePort},
        {"logLevel", "info"}}.dump();
  }
  // Empty values are left out of the store.
  void WriteRegistry(const std::string& certPath, const std::string& apiKey) {
    // The component's own web server certificate is always present here.
    ASSERT_FALSE(testutil::WriteRegistryStore(registry(), certPath, apiKey, Certificate()));
  }
  void WriteCadConfig(bool enabled) {
    std::ofstream(data_ + "/CAD.json") << utils::json::Write(Json{{"path", drop_},
                                                                  {"fileName", "dispatch.csv"},
                                                                  {"cadMappings",
                                                                   {{"officerNameColumn", "Officer"},
                                                                    {"caseNumberColumn", "Case"},
                                                                    {"dispatchIdColumn", "Dispatch"},
                                                                    {"categoryColumn", "Category"},
                                                                    {"dispatchTimeColumn", "Dispatched"},
                                                                    {"clearanceTimeColumn", "Cleared"}}},
                                                                  {"csvDelimiter", ","},
                                                                  {"enabled", enabled},
                                                                  {"fileFormat", "csv"}},
                                                             {1, false});
  }

  // The program's environment for a simulator: registry store and the
  // simulator's telemetry ingestion.
  std::map<std::string, std::string> EnvFor(const testutil::SimProcess& sim) const {
    return {{"OLVARIS_REGISTRY_FILE", registry()},
            {"OLVARIS_TELEMETRY_ENDPOINT", sim.BaseUrl()},
            {"OLVARIS_TELEMETRY_CA_FILE", sim.CertPath()}};
  }

  std::vector<Json> Log() const {
    std::vector<Json> out;
    std::ifstream in(data_ + "/logs/olvaris-stavelin-component.log");
    std::string line;
    while (std::getline(in, line))
      if (auto j = utils::json::Parse(line)) out.push_back(*j);
    return out;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : Log())
      if (l.value("message", "").rfind(prefix, 0) == 0) ++n;
    return n;
  }
  bool WaitLog(const std::string& prefix, std::chrono::milliseconds limit = 20s) const {
    return testutil::WaitUntil([&] { return Count(prefix) > 0; }, limit, 20ms);
  }
  void DumpLog() const {
    for (const auto& l : Log()) std::cerr << l.dump() << "\n";
  }

  const std::string& Program() const { return program_; }
  const std::string& data() const { return data_; }
  const std::string& Drop() const { return drop_; }
  std::string registry() const { return root_.File("registry.json"); }
  // The web server's PKCS#12 file named in the registry.
  std::string Certificate() const { return inst_ + "/component.p12"; }

 private:
  testutil::TempDir root_{"olvaris-wiring-"};
  std::string inst_ = root_.File("install"), data_ = root_.File("data"), drop_ = root_.File("drop");
  std::string program_ = inst_ + "/QuembraOlvaris";
};

inline bool PortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The component listens at basePort + 46 and finds the server's API at
// basePort + 4: a free port for the component whose partner is free too.
inline int ComponentPort() {
  for (int i = 0; i < 50; ++i) {
    const int p = nats::testing::FreePort();
    if (p > 2000 && PortFree(p - 42)) return p;
  }
  return 0;
}

// The simulator with an administrator and a plain user, and the program
// against it with its HTTPS server on ComponentPort().
struct Running {
  testutil::SimProcess sim;
  Installation inst;
  Program program;
  int port = 0;

  void Start(const std::function<void(Installation&)>& prepare = {}) {
    port = ComponentPort();
    ASSERT_NE(port, 0);
    testutil::SimOptions so;
    so.extraArgs = {"--port", std::to_string(port - 42)};
    ASSERT_FALSE(sim.Start(Json::parse(R"({"users": [{"token": "tok-admin", "canManageSystem": true},
                                                     {"token": "tok-user", "canManageSystem": false}]})"),
                           so));
    ASSERT_EQ(sim.Port(), port - 42);
    inst.WriteEnv(port - 46, nats::testing::FreePort());  // no broker: CAD stays off
    inst.WriteRegistry(sim.CertPath(), sim.ApiKey());
    if (prepare) prepare(inst);
    program.Start(inst.Program(), {"debug"}, inst.EnvFor(sim));
  }
  Json ReadJson(const std::string& name) const { return Json::parse(testutil::ReadFile(inst.data() + "/" + name)); }
};

// Simple-protocol SQL as the PostgreSQL server's administrator.
class Sql {
 public:
  explicit Sql(const std::string& database) {
    const std::string host = Env("OLVARIS_TEST_PG_HOST"), port = Env("OLVARIS_TEST_PG_PORT"),
                      user = Env("OLVARIS_TEST_PG_USER"), pw = Env("OLVARIS_TEST_PG_PASSWORD");
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~Sql() { PQfinish(conn_); }
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < PQntuples(r); ++i) {
      out.emplace_back();
      for (int k = 0; k < PQnfields(r); ++k) out.back().emplace_back(PQgetvalue(r, i, k));
    }
    PQclear(r);
    return out;
  }

 private:
  PGconn* conn_;
};

// The program connects to the component's fixed database name, so this is
// the one test on the shared server that uses it unprefixed.
// The pages the simulator lists now.
inline std::vector<stavelin::GetWebPage> ListedPages(const testutil::SimProcess& sim) {
  auto http = stavelin::NewHttpClient(sim.Certificate().get(), 5s);
  EXPECT_TRUE(http.ok());
  if (!http.ok()) return {};
  auto impl = stavelin::NewStavelin(sim.BaseUrl(), sim.ApiKey(), *http, nullptr, "localhost:1");
  auto list = impl->GetWebPageList();
  EXPECT_TRUE(list.ok()) << list.error().message();
  return list.ok() ? *list : std::vector<stavelin::GetWebPage>{};
}

inline void DropComponentDatabase() {
  Sql admin("postgres");
  admin.Query("DROP DATABASE IF EXISTS quembra_olvaris_cad WITH (FORCE)");
  admin.Query("DROP ROLE IF EXISTS quembra_olvaris");
}

}  // namespace olvaris::e2e
