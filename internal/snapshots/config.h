#pragma once
// The two settings of the snapshot export, kept in "snapshots.json" in the
// data folder and, while the service runs, in one process-wide record.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::snapshots {

struct snapshotConfig {
  bool IsEnabled = false;  // the export runs when set and a folder is set
  std::string Path;        // the export folder; empty means none

  bool operator==(const snapshotConfig&) const = default;
};

// A copy of the settings in memory, taken under their lock. Before LoadConfig
// they are disabled with no folder.
snapshotConfig CurrentConfig();

// Remembers <dataFolder>/snapshots.json as the settings file, reads it (or
// writes the default file when there is none) and fills CurrentConfig. On
// failure CurrentConfig stays as it was.
utils::Error LoadConfig(const std::string& dataFolder);

// Write the file with the one changed value, then update memory. A failed
// write leaves both the file and CurrentConfig as they were.
utils::Error SetLocation(const std::string& folder);
utils::Error SetIsEnabled(bool isEnabled);

// The settings file below the configured data folder (for the backup command).
std::string ConfigFilePath();

// The exact bytes of the settings file for `cfg`.
std::string MarshalConfig(const snapshotConfig& cfg);

}  // namespace olvaris::snapshots
