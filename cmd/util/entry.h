#pragma once
// The tool's entry: log, command line, one command word.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::util {

struct Command {
  std::string_view word;
  std::function<utils::Error()> run;
};

// The words, compared exactly (letter case included).
const std::vector<Command>& CommandTable();

// The folder the tool's log lies in: $TMPDIR or /tmp, without a trailing
// slash unless it is "/".
std::string TempFolder();

// The whole program; returns the exit code (a failed command exits with 1
// from inside, through the logger's fatal path).
int Main(int argc, char** argv);

}  // namespace olvaris::util
