#pragma once
// The steps behind LoadConfig and UpdateConfig, for the package and its tests.
#include <string>

#include "internal/cad/config.h"
#include "internal/utils/error.h"

namespace olvaris::cad::detail {

utils::Result<ConfigCad> loadConfig(const std::string& dataFolder);
ConfigCad DefaultConfig();
utils::Result<ConfigCad> createConfiguration();
utils::Result<ConfigCad> readConfiguration();
bool validateCSVConfig(const ConfigCad& config);
utils::Error writeFile(const ConfigCad& config);
// The remembered configuration file path (empty before LoadConfig).
std::string RememberedConfigPath();

}  // namespace olvaris::cad::detail
