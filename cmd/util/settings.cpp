/*
 * Reads the folder settings from the environment and checks the installation folder before the
 * tool uses it.
 */
#include "cmd/util/settings.h"

#include <cstdlib>

#include "internal/utils/strings.h"

namespace olvaris::util {

// Unset and empty give the same "".
std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

const Settings& CurrentSettings() {
  // A function-local static is read once, on the first call; later changes to these variables are
  // not seen.
  static const Settings s{GetEnv(kInstallationPathEnv), GetEnv(kDataPathEnv)};
  return s;
}

utils::Result<std::string> InstallationFolder() {
  const std::string& folder = CurrentSettings().installationFolder;
  if (folder.empty())
    return utils::Error(std::string("installation folder not set: ") + kInstallationPathEnv + " is empty");
  if (folder[0] != '/')
    return utils::Error("installation folder " + utils::QuoteGo(folder) + " is not an absolute path");
  return folder;
}

}  // namespace olvaris::util
