#include "cmd/util/settings.h"

#include <cstdlib>

#include "internal/utils/strings.h"

namespace olvaris::util {

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

const Settings& settings() {
  static const Settings s{getEnv(kInstallationPathEnv), getEnv(kDataPathEnv)};
  return s;
}

utils::Result<std::string> installationFolder() {
  const std::string& folder = settings().installationFolder;
  if (folder.empty())
    return utils::Error(std::string("installation folder not set: ") + kInstallationPathEnv + " is empty");
  if (folder[0] != '/')
    return utils::Error("installation folder " + utils::QuoteGo(folder) + " is not an absolute path");
  return folder;
}

}  // namespace olvaris::util
