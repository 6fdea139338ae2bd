/*
 * Test helpers that capture the process-wide log and provide scratch folders. LogCapture points
 * the log at a MemoryWriter for its lifetime and parses each stored line as JSON, so tests can
 * check messages by level, text or attached error. TempDir makes a unique folder and removes it
 * with its contents afterwards. ReadFile returns a file's raw bytes for exact comparison.
 */
#pragma once
// Test helpers of the cad package: captured log lines and scratch folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/log/log.h"
#include "internal/utils/json.h"

namespace olvaris::cad::testing {

class MemoryWriter : public log::Writer {
 public:
  // Called by the log for each line; the lock lets logging threads and a reading test share
  // lines_.
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  // Returns a copy taken under the lock, so callers can iterate while logging continues.
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sends the process-wide log to memory for the life of the object.
class LogCapture {
 public:
  // Replaces the process-wide log output at level "info"; only one capture should be alive at a
  // time.
  LogCapture() : writer_(std::make_shared<MemoryWriter>()) { log::SetOutput(writer_, "info"); }
  // Restores stderr output at level "fatal", so tests after this one print only fatal lines.
  ~LogCapture() { log::SetOutput(log::StderrWriter(), "fatal"); }

  std::vector<utils::json::Json> Lines() const {
    std::vector<utils::json::Json> out;
    for (const auto& l : writer_->Lines()) {
      auto j = utils::json::Parse(l);
      // Skips lines that do not parse as JSON and the line announcing the "info" level, so tests
      // see only their own lines.
      if (j && (*j)["message"] != "Log level is set to: info") out.push_back(*j);
    }
    return out;
  }
  // Messages in order, as "LEVEL message".
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& j : Lines()) out.push_back(j["level"].get<std::string>() + " " + j["message"].get<std::string>());
    return out;
  }
  // The first line with this message, or null.
  utils::json::Json Find(const std::string& message) const {
    for (const auto& j : Lines())
      if (j["message"] == message) return j;
    return nullptr;
  }
  // Returns "<no such line>" both when no line has the message and when that line carries no
  // "error" object.
  std::string ErrorOf(const std::string& message) const {
    auto j = Find(message);
    if (j.is_null() || !j.contains("error")) return "<no such line>";
    return j["error"]["message"].get<std::string>();
  }

 private:
  std::shared_ptr<MemoryWriter> writer_;
};

// A fresh folder below the test temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "olvaris-cad-XXXXXX").string();
    // mkdtemp fills in the six X characters in place and creates the folder with a unique name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace olvaris::cad::testing
