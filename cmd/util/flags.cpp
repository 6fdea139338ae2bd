/*
 * Parses the tool's arguments Go-style for a single "command" flag. The loop takes flags left to
 * right, and a later -command replaces an earlier one. Help, any other flag name or a malformed
 * flag ends the parse at once, keeping what was already set.
 */
#include "cmd/util/flags.h"

namespace olvaris::util {

ParsedFlags ParseFlags(const std::vector<std::string>& args) {
  ParsedFlags out;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    // A lone "-" is shorter than two characters, so it ends the flags like any plain word.
    if (s.size() < 2 || s[0] != '-') break;  // the first argument that is no flag ends the flags
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) break;  // "--" ends the flags
    }
    std::string name = s.substr(minuses);
    // "---command" leaves the name "-command" and "-=x" leaves "=x", both refused as syntax.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.kind = ParsedFlags::Malformed;
      out.error = "bad flag syntax: " + s;
      return out;
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // The split is at the first '=', so "-command=a=b" gives the value "a=b", and "-help=x" still
    // asks for help.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name != "command") {
      if (name == "h" || name == "help") {
        out.kind = ParsedFlags::Help;
      } else {
        out.kind = ParsedFlags::Malformed;
        out.error = "flag provided but not defined: -" + name;
      }
      return out;
    }
    // The next argument is taken whatever it holds, so "-command -h" sets the word "-h".
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) {
      out.kind = ParsedFlags::Malformed;
      out.error = "flag needs an argument: -" + name;
      return out;
    }
    out.command = value;
  }
  return out;
}

std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -command string\n    \tCommand\n";
}

}  // namespace olvaris::util
