#include "cmd/util/flags.h"

#include <gtest/gtest.h>

namespace olvaris::util {
namespace {

TEST(FlagsTest, CommandLines) {
  using K = ParsedFlags::Kind;
  struct Case {
    std::vector<std::string> args;
    K kind;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {{}, K::kRun, "", ""},
      {{"-command", "install"}, K::kRun, "install", ""},
      {{"-command=status"}, K::kRun, "status", ""},
      {{"--command", "stop"}, K::kRun, "stop", ""},
      {{"--command=start"}, K::kRun, "start", ""},
      {{"-command="}, K::kRun, "", ""},
      {{"-command", "-h"}, K::kRun, "-h", ""},  // a text flag takes the next argument whatever it is
      {{"-command", "a", "-command", "b"}, K::kRun, "b", ""},
      {{"-command=a=b"}, K::kRun, "a=b", ""},
      {{"install"}, K::kRun, "", ""},  // no flag: parsing stops, the word is empty
      {{"-command", "start", "extra", "-bogus"}, K::kRun, "start", ""},
      {{"--", "-bogus"}, K::kRun, "", ""},
      {{"-", "-bogus"}, K::kRun, "", ""},
      {{"-h"}, K::kHelp, "", ""},
      {{"-help"}, K::kHelp, "", ""},
      {{"--help"}, K::kHelp, "", ""},
      {{"-help=x"}, K::kHelp, "", ""},
      {{"-command", "x", "-h"}, K::kHelp, "x", ""},
      {{"-bogus"}, K::kMalformed, "", "flag provided but not defined: -bogus"},
      {{"-Command", "install"}, K::kMalformed, "", "flag provided but not defined: -Command"},
      {{"-command"}, K::kMalformed, "", "flag needs an argument: -command"},
      {{"---command", "x"}, K::kMalformed, "", "bad flag syntax: ---command"},
      {{"-=x"}, K::kMalformed, "", "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    const ParsedFlags f = parseFlags(c.args);
    EXPECT_EQ(f.kind, c.kind) << what;
    EXPECT_EQ(f.command, c.command) << what;
    EXPECT_EQ(f.error, c.error) << what;
  }
  EXPECT_EQ(usage("olvaris-util"), "Usage of olvaris-util:\n  -command string\n    \tCommand\n");
}

}  // namespace
}  // namespace olvaris::util
