#pragma once
// The CAD integration's configuration record and its file CAD.json.
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace olvaris::cad {

// Column names (CSV) or element paths joined by ">" (XML).
struct Mappings {
  std::string OfficerNameColumn;    // officerNameColumn
  std::string CaseNumberColumn;     // caseNumberColumn
  std::string DispatchIdColumn;     // dispatchIdColumn
  std::string CategoryColumn;       // categoryColumn
  std::string DispatchTimeColumn;   // dispatchTimeColumn
  std::string ClearanceTimeColumn;  // clearanceTimeColumn

  bool operator==(const Mappings&) const = default;
};

// Positions of the six mappings in GetCadMappings order.
inline constexpr std::size_t kOfficerName = 0;
inline constexpr std::size_t kCaseNumber = 1;
inline constexpr std::size_t kDispatchId = 2;
inline constexpr std::size_t kCategory = 3;
inline constexpr std::size_t kDispatchTime = 4;
inline constexpr std::size_t kClearanceTime = 5;
inline constexpr std::size_t kMappingCount = 6;

struct ConfigCad {
  std::string CADPath;          // path
  std::string CADFileName;      // fileName
  Mappings CadMappings;         // cadMappings
  std::string CsvDelimiter;     // csvDelimiter; empty means ","
  bool Enabled = false;         // enabled
  std::string UserName;         // username
  std::string Password;         // password: base64 of the share password, as the web pages send it
  bool IsNetworkDrive = false;  // isNetworkDrive
  std::string FileFormat;       // fileFormat: "csv" or "xml"; derived from the file name when empty in the file

  // Officer name, case number, dispatch id, category, dispatch time, clearance time.
  std::vector<std::string> GetCadMappings() const;

  bool operator==(const ConfigCad&) const = default;
};

// The file name inside the data folder.
inline constexpr std::string_view kConfigFileName = "CAD.json";

// Loads CAD.json from the data folder (writing the default file when there is
// none) and remembers its path for UpdateConfig. Error: "failed to load config: <cause>".
utils::Result<ConfigCad> LoadConfig(const std::string& dataFolder);

// The path of CAD.json in the given data folder (independent of LoadConfig).
std::string ConfigFilePath(const std::string& dataFolder);

// Whether the CAD manager may start with this record; logs the first problem.
bool ValidConfig(const ConfigCad& config);

// Writes the record to the path remembered by LoadConfig, replacing the file
// atomically.
utils::Error UpdateConfig(const ConfigCad& config);

// The file's JSON form: keys in record order, every key present.
utils::json::Json ConfigToJson(const ConfigCad& config);
// The exact bytes written to CAD.json (one-blank indent, no HTML escaping, trailing line feed).
std::string EncodeConfigFile(const ConfigCad& config);
// Reads a record from JSON text: keys without regard to case, unknown keys
// ignored, null and missing keys leave the field empty. No format derivation.
utils::Result<ConfigCad> DecodeConfig(std::string_view text);
// The extension of the file name without its dot, letters as written
// ("dispatch.csv" -> "csv", "Dispatch.CSV" -> "CSV", "noext" -> "").
std::string FileFormatFromName(std::string_view fileName);

// Replaces a file of the CAD settings (the config file, the XML template)
// whole, mode 0600: the error names the temporary file, or the target when the
// rename failed; its code is the utils::fs::WriteStep that failed.
utils::Error ReplaceCadFile(const std::string& path, std::string_view content);

}  // namespace olvaris::cad
