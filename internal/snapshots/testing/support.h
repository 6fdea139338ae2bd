#pragma once
// Shared helpers of the snapshot tests: temporary folders, folder listings
// and a fixed time zone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/testutil/testutil.h"

namespace olvaris::snapshots::testing {

class TempDir : public testutil::TempDir {
 public:
  TempDir() : testutil::TempDir("olvaris-snapshots-") {}
  std::filesystem::path path() const { return Path(); }
};

inline std::vector<std::string> ListDir(const std::filesystem::path& p) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Central European time with its summer rule, without needing tzdata.
inline void FixTimeZone() {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
}

}  // namespace olvaris::snapshots::testing
