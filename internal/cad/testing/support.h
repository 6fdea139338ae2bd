#pragma once
// Test helpers of the cad package: captured log lines and scratch folders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/log/log.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

namespace olvaris::cad::testing {

// Sends the process-wide log to memory for the life of the object.
class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<testutil::LineWriter>()) { log::SetOutput(writer_, "info"); }
  ~LogCapture() { log::SetOutput(log::StderrWriter(), "fatal"); }

  std::vector<utils::json::Json> Lines() const {
    std::vector<utils::json::Json> out;
    for (const auto& l : writer_->Lines()) {
      auto j = utils::json::Parse(l);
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
  std::string ErrorOf(const std::string& message) const {
    auto j = Find(message);
    if (j.is_null() || !j.contains("error")) return "<no such line>";
    return j["error"]["message"].get<std::string>();
  }

 private:
  std::shared_ptr<testutil::LineWriter> writer_;
};

// A fresh folder below the test temp folder, removed afterwards.
class TempDir : public testutil::TempDir {
 public:
  TempDir() : testutil::TempDir("olvaris-cad-") {}
  const std::string& path() const { return Path(); }
};

}  // namespace olvaris::cad::testing
