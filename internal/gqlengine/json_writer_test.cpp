#include "internal/gqlengine/json_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace olvaris::gqlengine {
namespace {

TEST(JsonWriter, StringsEscapedAndRepairedAtEveryOffset) {
  struct Case {
    std::string in;
    std::string want;  // without the quotes
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\x00", 1), "\\u0000"},
      {"\x01\x08\x0C\x1F", "\\u0001\\u0008\\u000C\\u001F"},
      {"\x7F ~ !#", "\x7F ~ !#"},  // DEL and the bytes beside the specials are plain
      {"/<>&'", "/<>&'"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                        // two-byte sequences
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},                              // three bytes
      {"\xF0\x9F\x9A\x93 car", "\xF0\x9F\x9A\x93 car"},                  // four bytes
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // highest code points
      {"\xFF", "\xEF\xBF\xBD"},
      {"\x80x", "\xEF\xBF\xBDx"},                                                // lone continuation byte
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong three bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short at the end
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},
      {"\xC3\xA9\"\x01\xFF\\", "\xC3\xA9\\\"\\u0001\xEF\xBF\xBD\\\\"},
  };
  // Each case alone and after every count of plain bytes up to two words,
  // with plain bytes after it, so that it starts and ends at each position
  // of a word the writer scans at once.
  std::vector<std::size_t> leads;
  for (std::size_t lead = 0; lead <= 16; ++lead) leads.push_back(lead);
  // Also across the ends of the chunks the writer makes room for.
  for (std::size_t lead = 4088; lead <= 4100; ++lead) leads.push_back(lead);
  for (std::size_t lead = 8185; lead <= 8195; ++lead) leads.push_back(lead);
  for (const auto& c : cases) {
    for (std::size_t lead : leads) {
      for (std::size_t tail : {std::size_t(0), std::size_t(3), std::size_t(9)}) {
        const std::string before(lead, 'a'), after(tail, 'z');
        std::string out = "x";
        AppendJsonString(out, before + c.in + after);
        ASSERT_EQ(out, "x\"" + before + c.want + after + "\"") << "case " << (&c - cases) << " lead " << lead;
      }
    }
  }
}

TEST(JsonWriter, LongTextWithSpecialsSpreadOut) {
  std::string in, want;
  for (int i = 0; i < 300; ++i) {
    const char c = char(i % 97 == 0 ? '"' : i % 89 == 0 ? '\n' : 'a' + i % 26);
    in.push_back(c);
    want += c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
  }
  std::string out;
  AppendJsonString(out, in);
  EXPECT_EQ(out, "\"" + want + "\"");
  // Texts that grow the most, longer than a chunk.
  struct Grow {
    char in;
    std::string want;
  };
  for (const Grow& g : {Grow{'\x01', "\\u0001"}, Grow{'\xFF', "\xEF\xBF\xBD"}, Grow{'"', "\\\""}}) {
    std::string expect = "[\"";
    for (int i = 0; i < 9000; ++i) expect += g.want;
    expect.push_back('"');
    std::string grown(1, '[');
    AppendJsonString(grown, std::string(9000, g.in));
    EXPECT_EQ(grown, expect);
  }
}

}  // namespace
}  // namespace olvaris::gqlengine
