#pragma once
// Everything the simulator received, one JSON object per line, flushed at
// once so a test can read it while the simulator runs.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace stavelinsim {

class Journal {
 public:
  ~Journal();
  // An empty path journals nothing.
  olvaris::utils::Error Open(const std::string& path);
  // Adds "seq" and "time" in front of the entry's own keys.
  void Append(const olvaris::utils::json::Json& entry);

 private:
  std::mutex mu_;
  std::FILE* f_ = nullptr;
  std::int64_t seq_ = 0;
};

}  // namespace stavelinsim
