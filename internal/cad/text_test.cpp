/*
 * Fuzzes the CAD text helpers against the shared utility versions: 20000 random strings per test
 * must trim exactly as utils::TrimSpace does and JSON-quote exactly as utils::json::Quote does, in
 * both HTML modes. A table-driven test then checks that ParseCadTime takes only full timestamps
 * with an uppercase T and Z, seconds, a dot fraction and a real calendar date, and that its offset
 * and fraction survive utils::FormatRfc3339.
 */
#include "internal/cad/text.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/cad/parser.h"
#include "internal/utils/json.h"
#include "internal/utils/strings.h"

namespace olvaris::cad {
namespace {

// Random texts rich in the bytes the escapers care about.
std::string RandomText(std::mt19937& rng) {
  // Built once and shared by every call; each text is a concatenation of whole entries, mixing
  // control bytes, characters the JSON writer escapes, and multibyte sequences.
  static const std::vector<std::string> pieces = {
      "a",
      "Z",
      " ",
      "\t",
      "\n",
      "\r",
      "\v",
      "\f",
      "\x01",
      "\x1f",
      "\x7f",
      "\"",
      "\\",
      "<",
      ">",
      "&",
      "\xC3\xA9",          // é
      "\xC2\xA0",          // no-break space
      "\xC2\x85",          // next line
      "\xE2\x80\xA8",      // line separator
      "\xE2\x80\xA9",      // paragraph separator
      "\xE2\x80\x83",      // em space
      "\xE3\x80\x80",      // ideographic space
      "\xEF\xBB\xBF",      // byte-order mark
      "\xF0\x9F\x98\x80",  // emoji
      "\xFF",
      "\xC3",
      "\xE2\x80",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\x80",
  };
  // Up to 12 pieces, and zero is drawn too, so the empty string is tested; pick covers every index
  // of pieces.
  std::uniform_int_distribution<std::size_t> len(0, 12), pick(0, pieces.size() - 1);
  std::string s;
  for (std::size_t n = len(rng), i = 0; i < n; ++i) s += pieces[pick(rng)];
  return s;
}

TEST(CadText, TrimMatchesSharedTrim) {
  // A fixed seed makes a failing text repeat on every run, and QuoteGo prints it readably.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = RandomText(rng);
    ASSERT_EQ(std::string(TrimSpaceView(s)), utils::TrimSpace(s)) << utils::QuoteGo(s);
  }
  // The byte-order mark is not trimmed, while the no-break and ideographic spaces are.
  EXPECT_EQ(TrimSpaceView("\xEF\xBB\xBFName "), "\xEF\xBB\xBFName");  // a byte-order mark is kept
  EXPECT_EQ(TrimSpaceView(" \xC2\xA0 x \xE3\x80\x80"), "x");
}

TEST(CadText, JsonStringMatchesSharedWriter) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = RandomText(rng);
    for (bool html : {true, false}) {
      // The prefix checks that AppendJsonString appends to out and leaves what was there.
      std::string out = "prefix";
      AppendJsonString(out, s, html);
      ASSERT_EQ(out, "prefix" + utils::json::Quote(s, html)) << utils::QuoteGo(s) << " html=" << html;
    }
  }
  std::string out;
  AppendJsonString(out, "a<b>&c", true);
  EXPECT_EQ(out, R"("a\u003cb\u003e\u0026c")");
}

TEST(CadText, CadTimes) {
  struct Case {
    const char* text;
    bool ok;
    int offset;
  } cases[] = {
      {"2024-03-01T10:00:00Z", true, 0},
      {"2024-03-01T10:00:00.123456+02:00", true, 7200},
      {"2024-03-01T10:00:00-05:30", true, -19800},
      {"2024-03-01 10:00:00Z", false, 0},
      {"2024-03-01T10:00:00", false, 0},
      {"2024-03-01t10:00:00Z", false, 0},
      {"2024-03-01T10:00:00z", false, 0},
      {"2024-03-01T10:00:00,5Z", false, 0},
      {"2024-03-01T10:00Z", false, 0},
      {"2024-02-30T10:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const auto& tc : cases) {
    auto t = ParseCadTime(tc.text);
    EXPECT_EQ(t.ok(), tc.ok) << tc.text;
    if (t.ok()) {
      EXPECT_EQ(t->offsetSeconds, tc.offset) << tc.text;
    }
  }
  // A one-digit fraction comes back as written, not padded, and the offset is kept.
  auto t = ParseCadTime("2024-03-01T10:00:00.5+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(utils::FormatRfc3339(*t), "2024-03-01T10:00:00.5+02:00");
}

}  // namespace
}  // namespace olvaris::cad
