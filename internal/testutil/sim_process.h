#pragma once
// Runs tools/stavelin-sim for a test: writes the scenario, a throw-away
// certificate and key, starts the program, reads its port, and reads back
// its journal. The program is stopped when the object goes away.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/testutil/certs.h"
#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace olvaris::testutil {

using utils::json::Json;

struct SimOptions {
  std::string apiKey = "test-api-key";
  // Certificate the simulator serves; empty: a fresh self-signed one.
  Key key;
  Cert cert;
  // When set, the simulator's NATS services join this broker (--nats).
  std::string natsUrl;
  // Further arguments, passed as they are (e.g. "--pg-host", "127.0.0.1").
  std::vector<std::string> extraArgs;
};

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  utils::Error Start(const Json& scenario, SimOptions options = {});
  void Stop();

  int Port() const { return port_; }
  // The simulator's process id (0 when not running).
  int Pid() const { return pid_; }
  // "https://localhost:PORT"
  std::string BaseUrl() const;
  const Key& key() const { return key_; }
  const Cert& Certificate() const { return cert_; }
  const std::string& CertPath() const { return certPath_; }
  const std::string& ApiKey() const { return apiKey_; }
  const std::string& Dir() const { return dir_; }

  // Every journal line so far.
  std::vector<Json> Journal() const;
  // Journal lines of kind "https" for "Facade/Method" (all when empty).
  std::vector<Json> Calls(const std::string& facadeMethod = {}) const;
  // Waits until `pred` holds for the journal or the time runs out.
  bool WaitFor(const std::function<bool(const std::vector<Json>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void ClearJournal();
  // Rewrites the scenario file and has the simulator reload it.
  utils::Error Reload(const Json& scenario);

 private:
  std::string dir_, certPath_, keyPath_, scenarioPath_, journalPath_, outPath_;
  std::string apiKey_;
  Key key_;
  Cert cert_;
  int pid_ = 0;
  int port_ = 0;
};

// Path of the simulator program.
std::string SimulatorPath();

// SimOptions::extraArgs that have the simulator provision databases on the
// tests' PostgreSQL server (OLVARIS_TEST_PG_*), their names prefixed with
// `namePrefix` when given.
std::vector<std::string> SimPostgresArgs(const std::string& namePrefix = {});

}  // namespace olvaris::testutil
