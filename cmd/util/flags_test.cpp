/*
 * Table test of the flag parser: each case gives the arguments and the kind, command and error
 * expected. The failure message shows each argument in brackets, so empty strings and spaces stay
 * visible.
 */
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
  // "-command x -h" ends as Help yet keeps "x", as the parse returns where it meets -h with the
  // word already set. "-Command" is unknown because names are case-sensitive, and "-command=" sets
  // an empty word, not an error.
  const Case cases[] = {
      {{}, K::Run, "", ""},
      {{"-command", "install"}, K::Run, "install", ""},
      {{"-command=status"}, K::Run, "status", ""},
      {{"--command", "stop"}, K::Run, "stop", ""},
      {{"--command=start"}, K::Run, "start", ""},
      {{"-command="}, K::Run, "", ""},
      {{"-command", "-h"}, K::Run, "-h", ""},  // a text flag takes the next argument whatever it is
      {{"-command", "a", "-command", "b"}, K::Run, "b", ""},
      {{"-command=a=b"}, K::Run, "a=b", ""},
      {{"install"}, K::Run, "", ""},  // no flag: parsing stops, the word is empty
      {{"-command", "start", "extra", "-bogus"}, K::Run, "start", ""},
      {{"--", "-bogus"}, K::Run, "", ""},
      {{"-", "-bogus"}, K::Run, "", ""},
      {{"-h"}, K::Help, "", ""},
      {{"-help"}, K::Help, "", ""},
      {{"--help"}, K::Help, "", ""},
      {{"-help=x"}, K::Help, "", ""},
      {{"-command", "x", "-h"}, K::Help, "x", ""},
      {{"-bogus"}, K::Malformed, "", "flag provided but not defined: -bogus"},
      {{"-Command", "install"}, K::Malformed, "", "flag provided but not defined: -Command"},
      {{"-command"}, K::Malformed, "", "flag needs an argument: -command"},
      {{"---command", "x"}, K::Malformed, "", "bad flag syntax: ---command"},
      {{"-=x"}, K::Malformed, "", "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    const ParsedFlags f = ParseFlags(c.args);
    EXPECT_EQ(f.kind, c.kind) << what;
    EXPECT_EQ(f.command, c.command) << what;
    EXPECT_EQ(f.error, c.error) << what;
  }
  EXPECT_EQ(Usage("olvaris-util"), "Usage of olvaris-util:\n  -command string\n    \tCommand\n");
}

}  // namespace
}  // namespace olvaris::util
