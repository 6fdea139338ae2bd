/*
 * Snapshot test helpers: TempDir makes a unique folder under the system temp path and deletes it
 * with its contents on destruction. ReadFile, ListDir and CaptureLog let a test inspect files,
 * folder entries in sorted order, and the log lines written meanwhile. FixTimeZone sets TZ for the
 * whole process.
 */
#pragma once
// Shared helpers of the snapshot tests: temporary folders, file reading and
// a log writer that keeps the lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/log/log.h"

namespace olvaris::snapshots::testing {

class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path() / "olvaris-snapshots-XXXXXX";
    std::string tmpl = base.string();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable string, and path_
    // is taken from it afterward.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are restored on the top folder so remove_all can delete it even if a test made
    // it read-only; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> ListDir(const std::filesystem::path& p) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CaptureWriter : public log::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Searches a copy taken through Lines, so the lock is not held during the search.
  bool Contains(std::string_view needle) {
    for (const auto& l : Lines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::shared_ptr<CaptureWriter> CaptureLog() {
  auto w = std::make_shared<CaptureWriter>();
  log::SetOutput(w, "debug");
  return w;
}

// Central European time with its summer rule, without needing tzdata.
inline void FixTimeZone() {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
}

}  // namespace olvaris::snapshots::testing
