/*
 * Loads env.json from a folder into one process-wide Env record and derives the service's
 * addresses, log level and data folder from it. Load reads over a copy of the record using the
 * field table, then checks the base port, and only then replaces the record, so a failed load
 * changes nothing. The getters read the record directly and fall back to fixed defaults when a
 * field is empty or the base port is 0. Load must run before the getters are used; SetForTesting
 * replaces the record in tests.
 */
#include "internal/env/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/env/testing/env.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/json.h"
#include "internal/utils/json_fields.h"

namespace olvaris::env {

namespace {

// Written by Load on the main task before any other task exists, then only
// read: no lock.
Env gEnv;

// The ports derived from basePort.
constexpr std::int64_t kApiPortOffset = 4;
// A basePort of 29200 gives 29204 and 29246, which are the same ports the getters use when
// basePort is 0.
constexpr std::int64_t kServerPortOffset = 46;

using utils::json::Member;

// The file's keys, in the order the tool writes them.
constexpr utils::json::Fields kEnvFields{"env",
                                         Member("natsServerPort", &Env::NatsServerPort),
                                         Member("natsClientCertPath", &Env::NatsClientCertPath),
                                         Member("natsClientPrivateKeyPath", &Env::NatsClientPrivateKeyPath),
                                         Member("natsCaCertPath", &Env::NatsCaCertPath),
                                         Member("stavelinComponentDataPath", &Env::StavelinComponentDataPath),
                                         Member("basePort", &Env::BasePort),
                                         Member("logLevel", &Env::LogLevel)};

// An empty folder or "." gives the bare name, so the file opens relative to the working folder;
// "/opt/" and "/opt" both give "/opt/env.json".
std::string JoinPath(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// Reads <folder>/env.json over `e`: keys the file lacks keep e's values.
utils::Error Read(const std::string& folder, Env& e) {
  const std::string path = JoinPath(folder, kFileName);
  auto text = utils::fs::ReadFile(path);
  if (!text) return utils::Error::Wrap("failed to read env file", text.error());

  if (utils::Error err = kEnvFields.ReadText(*text, e)) return utils::Error::Wrap("failed to parse env file", err);
  return {};
}

}  // namespace

// The accepted range is -3 to 65489: -3 gives ports 1 and 43, and 65489 gives 65493 and 65535. The
// value 0 passes because the getters then use fixed ports.
utils::Error CheckBasePort(std::int64_t basePort) {
  // Checked so the getters' port arithmetic never leaves the range (nor
  // overflows near the ends of the 64-bit range).
  if (basePort != 0 && (basePort < 1 - kApiPortOffset || basePort > 65535 - kServerPortOffset))
    return utils::Error("basePort " + std::to_string(basePort) +
                        " puts the derived ports outside 1-65535 (they are basePort+4 and basePort+46)");
  return {};
}

std::string Encode(const Env& e) { return utils::json::Write(kEnvFields.Write(e), {.indent = 2}); }

utils::Error ReadInto(const std::string& folder, Env& e) { return Read(folder, e); }

utils::Error Load(const std::string& folder) {
  // Starts from the current record, so keys the file lacks or sets to null keep their loaded
  // values. It works on a copy so that an error below leaves gEnv untouched.
  Env e = gEnv;
  if (utils::Error err = Read(folder, e)) return err;
  if (utils::Error err = CheckBasePort(e.BasePort)) return utils::Error::Wrap("invalid env file", err);
  gEnv = std::move(e);
  return {};
}

// Splits at the last slash: "QuembraOlvaris" gives ".", "/QuembraOlvaris" gives "/" rather than an
// empty string, and "/opt/olvaris/QuembraOlvaris" gives "/opt/olvaris".
std::string ProgramFolder(std::string_view programPath) {
  const auto slash = programPath.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(programPath.substr(0, slash));
}

const Env& Current() { return gEnv; }

namespace testing {

void SetForTesting(const Env& e) { gEnv = e; }

}  // namespace testing

std::string ValueOrDefault(std::string_view value, std::string_view def) {
  return std::string(value.empty() ? def : value);
}

std::string StavelinApiBaseUrl() {
  const std::int64_t port = gEnv.BasePort == 0 ? 29204 : gEnv.BasePort + kApiPortOffset;
  return "https://localhost:" + std::to_string(port);
}

std::string ServerAddress() {
  const std::int64_t port = gEnv.BasePort == 0 ? 29246 : gEnv.BasePort + kServerPortOffset;
  return "localhost:" + std::to_string(port);
}

std::string NatsServerUrl() { return "nats://127.0.0.1:" + ValueOrDefault(gEnv.NatsServerPort, "55796"); }

std::string LogLevel() { return ValueOrDefault(gEnv.LogLevel, "info"); }

std::string NatsClientCertPath() { return gEnv.NatsClientCertPath; }
std::string NatsClientPrivateKeyPath() { return gEnv.NatsClientPrivateKeyPath; }
std::string NatsCaCertPath() { return gEnv.NatsCaCertPath; }

std::string StavelinComponentDataPath() {
  std::vector<char> buf(4096);
  // Starts at 4096 bytes and doubles on ERANGE. If a 2 MiB buffer is still too small, or on any
  // other error, the process ends. The working folder is asked for before the configured path is
  // checked, so a failure is fatal even when a path is configured.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20))
      log::Fatal("Failed to get working directory", utils::Error(utils::fs::ErrnoText(errno)));
    buf.resize(buf.size() * 2);
  }
  if (!gEnv.StavelinComponentDataPath.empty()) return gEnv.StavelinComponentDataPath;
  return std::string(buf.data());
}

}  // namespace olvaris::env
