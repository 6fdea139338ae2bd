#pragma once
// Shared by the fuzz targets: a logger that drops its lines (the parsers log
// every refused row) and a check that ends the run when an invariant fails.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "internal/log/log.h"

namespace olvaris::fuzz {

class DropWriter : public log::Writer {
 public:
  void Write(std::string_view) override {}
};

inline void QuietLogs() {
  static bool done = [] {
    log::SetOutput(std::make_shared<DropWriter>(), "debug");
    return true;
  }();
  (void)done;
}

// Fails the run (libFuzzer keeps the input) when cond is false.
inline void Check(bool cond, const char* what) {
  if (cond) return;
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}

}  // namespace olvaris::fuzz
