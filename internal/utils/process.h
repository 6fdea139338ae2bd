#pragma once
// Runs a child program from an argument vector (never through a shell).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::utils {

struct ProcessOptions {
  // Kill the child's whole process group after this long.
  std::optional<std::chrono::milliseconds> timeout;
  std::string stdinData;                        // written to the child's standard input
  std::map<std::string, std::string> extraEnv;  // added to the inherited environment
  std::string workDir;                          // empty: inherit
  bool captureOutput = true;                    // standard output and error, merged
};

struct ProcessResult {
  int exitCode = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;     // the signal that ended it, 0 if none
  bool timedOut = false;
  std::string output;  // merged standard output and error
};

// Error only when the program could not be started at all (the text names
// the program and the cause); a non-zero exit is a result, not an error.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Starts a detached child in a session of its own and returns its pid,
// without waiting. Output goes to /dev/null unless logPath is set.
Result<int> StartDetached(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                          const std::string& logPath = {});

}  // namespace olvaris::utils
