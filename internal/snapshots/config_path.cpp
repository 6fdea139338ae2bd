/*
 * Joins snapshots.json onto the environment's component data path, not the folder LoadConfig
 * remembered.
 */
#include <filesystem>

#include "internal/env/env.h"
#include "internal/snapshots/config.h"

namespace olvaris::snapshots {

std::string ConfigFilePath() {
  return (std::filesystem::path(env::StavelinComponentDataPath()) / "snapshots.json").string();
}

}  // namespace olvaris::snapshots
