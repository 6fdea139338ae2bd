#pragma once
// The tool's settings, read from its environment once at start, and the
// names it shares with the service program.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::util {

inline constexpr const char* kInstallationPathEnv = "STAVELIN_COMPONENT_INSTALLATION_PATH_UNVERSIONED";
inline constexpr const char* kDataPathEnv = "STAVELIN_COMPONENT_DATA_PATH";
inline constexpr const char* kCaPathEnv = "STAVELIN_CERTIFICATE_AUTHORITY_PATH";
inline constexpr const char* kNatsPortEnv = "STAVELIN_NATS_BROKER_PORT";
inline constexpr const char* kClientCertEnv = "STAVELIN_CLIENT_CERTIFICATE_PATH";
inline constexpr const char* kClientKeyEnv = "STAVELIN_CLIENT_PRIVATE_KEY_PATH";
inline constexpr const char* kBasePortEnv = "STAVELIN_PORT_NUMBER_BASE";
inline constexpr const char* kSheetPathEnv = "STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH";

inline constexpr const char* kServiceName = "QuembraOlvaris";
// The service program's file name, in the tool's working folder and in the
// installation folder.
inline constexpr const char* kServiceProgram = "QuembraOlvaris";
// The file in the installation folder that a running service program holds
// locked (one instance per installation).
inline constexpr const char* kInstanceLockFile = "QuembraOlvaris.lock";
inline constexpr const char* kBackupPathEnv = "STAVELIN_BACKUP_PATH";

struct Settings {
  std::string installationFolder;
  std::string dataFolder;
};

// Read on first use.
const Settings& CurrentSettings();

// The value of an environment variable, "" when unset.
std::string GetEnv(const char* name);

// The installation folder, refused when empty or relative: the tool runs as
// root and runs the program it finds there, so the program search (PATH) or
// the working folder must never decide which program that is.
utils::Result<std::string> InstallationFolder();

}  // namespace olvaris::util
