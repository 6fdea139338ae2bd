#pragma once
// The tool's command line: one text flag, "command", read the way Go's flag
// package reads it (-command x, -command=x, --command x; -h and -help ask
// for the usage; parsing stops at the first argument that is no flag).
#include <string>
#include <vector>

namespace olvaris::util {

struct ParsedFlags {
  enum Kind { Run, Help, Malformed } kind = Run;
  std::string command;
  std::string error;  // for Malformed
};

// `args` without the program name.
ParsedFlags ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and the flag's line.
std::string Usage(const std::string& program);

}  // namespace olvaris::util
