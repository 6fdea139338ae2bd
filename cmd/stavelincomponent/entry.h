#pragma once
// The service program's entry: settings, log file, then the service run or
// one command word.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::stavelincomponent {

struct Command {
  std::string_view word;
  std::function<utils::Error()> run;
};

// The command words in the order they are documented.
const std::vector<Command>& CommandTable();

// Runs the command for a lower-cased word; a word not in the table is the
// error "command %q went do default".
utils::Error runCommand(const std::string& word);

// The whole program; returns the exit code (a fatal condition exits with 1
// from inside).
int Main(int argc, char** argv);

}  // namespace olvaris::stavelincomponent
