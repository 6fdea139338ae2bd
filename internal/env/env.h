#pragma once
// The installation settings of the service program: env.json beside the
// program, read once at start into one process-wide record.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::env {

// The file's record. JSON keys are the field names in lower camel case.
struct Env {
  std::string NatsServerPort;
  std::string NatsClientCertPath;
  std::string NatsClientPrivateKeyPath;
  std::string NatsCaCertPath;
  std::string StavelinComponentDataPath;
  std::int64_t BasePort = 0;
  std::string LogLevel;
};

inline constexpr std::string_view kFileName = "env.json";

// Reads <folder>/env.json into the record. Keys match in any letter case,
// unknown keys are ignored, null leaves a field as it was; basePort must be
// a JSON integer, the rest strings, and a basePort other than 0 must keep
// both derived ports within 1-65535. Errors: "failed to read env file: ...",
// "failed to parse env file: ..." and "invalid env file: basePort ...". On
// error the record is unchanged.
utils::Error Load(const std::string& folder);

// The file as the tool writes it: every member in record order, two-blank
// indent, no trailing newline.
std::string Encode(const Env& e);

// Writes a fresh <installationFolder>/env.json (mode 0600, replacing any
// file): the data folder, the authority path and log level "info", the rest
// empty. Error: "unable to write env file: ...".
utils::Error Create(const std::string& installationFolder, const std::string& dataFolder,
                    const std::string& caCertPath);

// Rewrites <installationFolder>/env.json with the broker port, the client
// certificate and key paths and the base port (an optional sign and decimal
// digits); the other members keep the file's values, keys the record lacks
// are dropped. Fails before writing when the file cannot be read or the
// base port is not an integer, so the file is then unchanged.
utils::Error Set(const std::string& installationFolder, const std::string& natsServerPort,
                 const std::string& clientCertPath, const std::string& clientKeyPath, const std::string& basePort);

// Refuses a basePort whose derived ports (basePort+4, basePort+46) leave
// 1-65535; 0 means the defaults.
utils::Error CheckBasePort(std::int64_t basePort);

// Reads <folder>/env.json over `e` (same rules and errors as Load) without
// touching the process-wide record.
utils::Error ReadInto(const std::string& folder, Env& e);

// The folder part of a program path as started ("QuembraOlvaris" -> ".").
std::string ProgramFolder(std::string_view programPath);

// The record as loaded (read-only after start-up).
const Env& Current();

// "https://localhost:<BasePort+4>", port 29204 when BasePort is 0.
std::string StavelinApiBaseUrl();
// "localhost:<BasePort+46>", port 29246 when BasePort is 0.
std::string ServerAddress();
// "nats://127.0.0.1:<NatsServerPort>", port text "55796" when empty.
std::string NatsServerUrl();
// LogLevel, or "info" when empty (not lower-cased here).
std::string LogLevel();
std::string NatsClientCertPath();
std::string NatsClientPrivateKeyPath();
std::string NatsCaCertPath();
// The configured data folder, else the working folder. Asks for the working
// folder on every call and ends the process through log::Fatal("Failed to
// get working directory") when that fails, even with a folder configured.
std::string StavelinComponentDataPath();

// value when not empty, else def.
std::string ValueOrDefault(std::string_view value, std::string_view def);

}  // namespace olvaris::env
