/*
 * Loads, validates and saves the CAD integration's settings file CAD.json in a data folder.
 * LoadConfig normalises the file path and stores it in a mutex-guarded global before anything
 * else. If the file is missing it writes a default record; otherwise it reads and decodes the file
 * and logs it without the password. UpdateConfig later writes to that stored path, so it must
 * follow a LoadConfig. The Fields tables drive both encoding and decoding, so their member order
 * is the key order written to the file.
 */
#include "internal/cad/config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/cad/detail/config.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/json_fields.h"
#include "internal/utils/strings.h"

namespace olvaris::cad {

using utils::Error;
using utils::Result;
using utils::json::Json;

namespace {

// Guards gConfigPath; readers copy the string under the lock rather than keep a reference.
std::mutex gPathMu;
std::string gConfigPath;  // set by LoadConfig; every later write goes here

void RememberPath(std::string p) {
  std::lock_guard lk(gPathMu);
  gConfigPath = std::move(p);
}

using utils::json::Fields;
using utils::json::Member;

// Nested key table for the cadMappings object, used inside kConfigFields.
constexpr Fields kMappingsFields{"cadMappings",
                                 Member("officerNameColumn", &Mappings::OfficerNameColumn),
                                 Member("caseNumberColumn", &Mappings::CaseNumberColumn),
                                 Member("dispatchIdColumn", &Mappings::DispatchIdColumn),
                                 Member("categoryColumn", &Mappings::CategoryColumn),
                                 Member("dispatchTimeColumn", &Mappings::DispatchTimeColumn),
                                 Member("clearanceTimeColumn", &Mappings::ClearanceTimeColumn)};
// The file's keys in the order the file has them.
constexpr Fields kConfigFields{"ConfigCad",
                               Member("path", &ConfigCad::CADPath),
                               Member("fileName", &ConfigCad::CADFileName),
                               Member("cadMappings", &ConfigCad::CadMappings, kMappingsFields),
                               Member("csvDelimiter", &ConfigCad::CsvDelimiter),
                               Member("enabled", &ConfigCad::Enabled),
                               Member("username", &ConfigCad::UserName),
                               Member("password", &ConfigCad::Password),
                               Member("isNetworkDrive", &ConfigCad::IsNetworkDrive),
                               Member("fileFormat", &ConfigCad::FileFormat)};

}  // namespace

// The order here defines the kOfficerName…kClearanceTime positions that CsvLayout and
// CheckForMissingHeaders index by.
std::vector<std::string> ConfigCad::GetCadMappings() const {
  const Mappings& m = CadMappings;
  return {m.OfficerNameColumn, m.CaseNumberColumn,   m.DispatchIdColumn,
          m.CategoryColumn,    m.DispatchTimeColumn, m.ClearanceTimeColumn};
}

Json ConfigToJson(const ConfigCad& c) { return kConfigFields.Write(c); }

// An indent of 1 gives one blank per level, and with HTML escaping off "<" and "&" are written as
// they are; the trailing line feed ends the file.
std::string EncodeConfigFile(const ConfigCad& config) {
  return utils::json::Write(ConfigToJson(config), {.indent = 1, .escapeHtml = false}) + "\n";
}

Result<ConfigCad> DecodeConfig(std::string_view text) {
  ConfigCad c;
  if (Error err = kConfigFields.ReadText(text, c)) return err;
  return c;
}

// Only a dot after the last slash or backslash counts: "dir/x.tar.gz" gives "gz", "a.b/c" gives ""
// because the dot (1) lies before the slash (3), and "trailing." gives "".
std::string FileFormatFromName(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return std::string(name.substr(dot + 1));
}

std::string ConfigFilePath(const std::string& dataFolder) {
  // lexically_normal lets "/data" and "/data/" both give "/data/CAD.json"; an empty folder gives
  // just "CAD.json".
  return (std::filesystem::path(dataFolder) / kConfigFileName).lexically_normal().string();
}

Result<ConfigCad> LoadConfig(const std::string& dataFolder) {
  auto r = detail::loadConfig(dataFolder);
  if (!r) return Error::Wrap("failed to load config", r.error());
  return r;
}

// The checks run in a fixed order and stop at the first failure: with both CaseNumberColumn and
// DispatchIdColumn empty, only the CaseNumberColumn message is logged.
bool ValidConfig(const ConfigCad& c) {
  const Mappings& m = c.CadMappings;
  const char* problem = nullptr;
  // A path holding NUL names no folder: the system calls would stop at the
  // NUL and watch its beginning instead.
  if (c.CADPath.empty() || utils::HoldsNul(c.CADPath))
    problem = "cad folder Path is not configured";
  else if (m.OfficerNameColumn.empty())
    problem = "invalid OfficerNameColumn in config file";
  else if (m.CaseNumberColumn.empty())
    problem = "invalid CaseNumberColumn in config file";
  else if (m.DispatchIdColumn.empty())
    problem = "invalid DispatchIdColumn in config file";
  else if (m.CategoryColumn.empty())
    problem = "invalid CategoryColumn in config file";
  else if (m.DispatchTimeColumn.empty())
    problem = "invalid DispatchTimeColumn in config file";
  else if (m.ClearanceTimeColumn.empty())
    problem = "invalid ClearanceTimeColumn in config file";
  if (problem) {
    log::Error(problem, Error());
    return false;
  }
  // Reached only when the folder and all six mappings are set; adds the format-specific checks.
  return detail::validateCSVConfig(c);
}

// Writes to the path stored by the last LoadConfig; before any load that path is empty and
// ReplaceCadFile fails.
Error UpdateConfig(const ConfigCad& config) { return detail::writeFile(config); }

namespace detail {

std::string RememberedConfigPath() {
  std::lock_guard lk(gPathMu);
  return gConfigPath;
}

ConfigCad DefaultConfig() {
  ConfigCad c;
  // The only non-empty default: the file gets an explicit "," delimiter; every other field stays
  // empty or false.
  c.CsvDelimiter.assign(1, ',');
  return c;
}

// The path is stored before the stat so that both createConfiguration and readConfiguration use
// it. A successful stat means the file is read, even when the entry is a folder, and reading then
// fails. ENOENT writes the defaults, and any other errno is logged and returned.
Result<ConfigCad> loadConfig(const std::string& dataFolder) {
  const std::string path = ConfigFilePath(dataFolder);
  RememberPath(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return readConfiguration();
  const int e = errno;
  if (e == ENOENT) return createConfiguration();
  Error err = utils::fs::ErrnoError("stat", path, e);
  log::Error("Failed to create config file", err);
  return err;
}

// A freshly written default is returned as is: no "Using config" line and no format derivation.
Result<ConfigCad> createConfiguration() {
  ConfigCad c = DefaultConfig();
  if (Error err = writeFile(c)) return err;
  return c;
}

Result<ConfigCad> readConfiguration() {
  const std::string path = RememberedConfigPath();
  auto text = utils::fs::ReadFile(path);
  if (!text) {
    log::Error("Failed to read config file", text.error());
    return text.error();
  }
  auto decoded = DecodeConfig(*text);
  if (!decoded) {
    log::Error("Failed to unmarshal config file", decoded.error());
    return decoded.error();
  }
  ConfigCad c = std::move(*decoded);

  // The share password never reaches the log.
  ConfigCad shown = c;
  shown.Password.clear();
  log::Info("Using config", "config", utils::json::Write(ConfigToJson(shown), {.indent = -1, .escapeHtml = true}));

  // Derived in memory only; the file keeps its empty value.
  if (c.FileFormat.empty()) c.FileFormat = FileFormatFromName(c.CADFileName);
  return c;
}

bool validateCSVConfig(const ConfigCad& c) {
  // The comparison is exact, so "CSV" or "xml" skips the file name and delimiter checks.
  if (c.FileFormat != "csv") return true;
  if (c.CADFileName.empty() || utils::HoldsNul(c.CADFileName)) {
    log::Error("cad file name is not configured", Error());
    return false;
  }
  // An empty delimiter counts as one byte because it stands for ","; ";;" has two bytes and is
  // refused.
  const std::size_t delimLen = c.CsvDelimiter.empty() ? 1 : c.CsvDelimiter.size();
  if (delimLen > 1) {
    log::Error("invalid Delimiter in config file", Error());
    return false;
  }
  return true;
}

}  // namespace detail

Error ReplaceCadFile(const std::string& path, std::string_view content) {
  // An empty path fails at the Create step with an ENOENT text, without touching the file system.
  if (path.empty())
    return Error(make_error_code(utils::fs::WriteStep::Create),
                 "open : " + utils::fs::ErrnoText(ENOENT, utils::fs::Reason::LowerFirst));
  return utils::fs::ReplaceFile(path, content, 0600, {.name = utils::fs::NameInError::TemporaryUntilRename});
}

namespace detail {

Error writeFile(const ConfigCad& config) {
  // Written beside the old file and renamed over it: a crash or a full disk
  // mid-write leaves the previous file intact instead of a truncated one.
  using utils::fs::WriteStep;
  Error err = ReplaceCadFile(RememberedConfigPath(), EncodeConfigFile(config));
  // Picks the log message by the step that failed; rename and create failures fall through to the
  // generic message.
  if (err.Is(WriteStep::Permissions)) {
    log::Error("Failed to set config file permissions", err);
  } else if (err.Is(WriteStep::Write)) {
    log::Error("Failed to json encode config", err);
  } else if (err) {
    log::Error("Failed to create config file", err);
  }
  return err;
}

}  // namespace detail

}  // namespace olvaris::cad
