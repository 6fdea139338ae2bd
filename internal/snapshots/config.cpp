#include "internal/snapshots/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/json.h"

namespace olvaris::snapshots {

namespace {

constexpr const char* kFileName = "snapshots.json";
// Errno texts in lower case, the way this package has always worded them.
constexpr utils::fs::ReplaceWording kWording{.name = utils::fs::NameInError::TargetExceptPermissions,
                                             .reason = utils::fs::Reason::LowerFirst};

// The process-wide settings. The lock is held across file write and memory
// update so that both always hold the same pair.
struct ProcessSettings {
  std::mutex mu;
  snapshotConfig current;
  std::string filePath;  // remembered by LoadConfig
};

ProcessSettings& State() {
  static ProcessSettings s;
  return s;
}

utils::Error readConfiguration(const std::string& path, snapshotConfig& out) {
  auto read = utils::fs::ReadFile(path, utils::fs::Reason::LowerFirst);
  if (!read) {
    log::Error("Failed to read config file", read.error());
    return read.error();
  }
  const std::string& text = *read;
  snapshotConfig cfg;
  auto parsed = utils::json::Parse(text);
  utils::Error err;
  if (!parsed.ok()) {
    err = parsed.error();
  } else {
    try {
      utils::json::ObjectReader r(*parsed, "snapshotConfig");
      r.Bool("isEnabled", cfg.IsEnabled);
      r.String("path", cfg.Path);
    } catch (const utils::json::DecodeError& e) {
      err = utils::Error(e.what());
    }
  }
  if (err) {
    log::Error("Failed to unmarshal config file", err);
    return err;
  }
  out = cfg;
  return {};
}

// Caller holds the lock.
utils::Error writeFile(const std::string& path, const snapshotConfig& cfg) {
  std::string text;
  try {
    text = MarshalConfig(cfg);
  } catch (const std::exception& e) {
    utils::Error err(e.what());
    log::Error("Failed to marshal config", err);
    return err;
  }
  // Replaced whole: a crash leaves either the old or the new content. Only a
  // failed chmod names the temporary file.
  if (auto err = utils::fs::ReplaceFile(path, text, 0600, kWording)) {
    log::Error("Failed to write config file", err);
    return err;
  }
  return {};
}

utils::Error updateConfig(const snapshotConfig& next) {
  auto& s = State();
  // Caller holds the lock.
  if (auto err = writeFile(s.filePath, next)) return err;
  s.current = next;
  return {};
}

}  // namespace

std::string MarshalConfig(const snapshotConfig& cfg) {
  utils::json::Json j = utils::json::Json::object();
  j["isEnabled"] = cfg.IsEnabled;
  j["path"] = cfg.Path;
  return utils::json::Write(j, {.indent = 1, .escapeHtml = true});
}

snapshotConfig CurrentConfig() {
  auto& s = State();
  std::lock_guard lk(s.mu);
  return s.current;
}

utils::Error LoadConfig(const std::string& dataFolder) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.filePath = (std::filesystem::path(dataFolder) / kFileName).string();

  snapshotConfig loaded;
  utils::Error err;
  struct stat st {};
  if (::stat(s.filePath.c_str(), &st) == 0) {
    err = readConfiguration(s.filePath, loaded);
  } else if (errno == ENOENT) {
    loaded = snapshotConfig{};  // export disabled, no folder
    err = writeFile(s.filePath, loaded);
  } else {
    err = utils::fs::ErrnoError("stat", s.filePath, errno, utils::fs::Reason::LowerFirst);
    log::Error("Failed to create config file", err);
  }
  if (err) return utils::Error::Wrap("failed to load config", err);
  s.current = loaded;
  return {};
}

utils::Error SetLocation(const std::string& folder) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  return updateConfig({.IsEnabled = s.current.IsEnabled, .Path = folder});
}

utils::Error SetIsEnabled(bool isEnabled) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  return updateConfig({.IsEnabled = isEnabled, .Path = s.current.Path});
}

}  // namespace olvaris::snapshots
