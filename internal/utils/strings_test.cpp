/*
 * Checks the text helpers against fixed inputs: case folding, trimming, splitting, joining, prefix
 * and suffix tests, HTML escaping and Go-style quoting.
 */
#include "internal/utils/strings.h"

#include <gtest/gtest.h>

using namespace olvaris::utils;

TEST(Strings, Basics) {
  // Only ASCII letters fold, so the two bytes of Ä pass through unchanged.
  EXPECT_EQ(ToLower("StOP-Ä"), "stop-Ä");
  EXPECT_EQ(TrimSpace("  \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break and ideographic space
  // Invalid UTF-8 is kept as it is; only the trailing space goes.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  // An empty separator splits "ab" into one-letter parts.
  EXPECT_EQ(Split("ab", ""), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(HasPrefix("abc", "ab"));
  EXPECT_FALSE(HasPrefix("a", "ab"));
  EXPECT_TRUE(HasSuffix("abc", "bc"));
  EXPECT_FALSE(HasSuffix("c", "bc"));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ","), "");
}

TEST(Strings, HtmlEscape) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom & Jerry's</a>"), "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Non-ASCII and invalid bytes are left as they are.
  EXPECT_EQ(HtmlEscape("plain h\xC3\xA9 \xff"), "plain h\xC3\xA9 \xff");
  EXPECT_EQ(HtmlEscape(""), "");
}

TEST(Strings, QuoteGo) {
  EXPECT_EQ(QuoteGo("frobnicate"), "\"frobnicate\"");
  EXPECT_EQ(QuoteGo("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(QuoteGo("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(QuoteGo("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteGo("h\xC3\xA9"), "\"h\xC3\xA9\"");
  // U+2028 is escaped even though it is valid UTF-8, while é above stays literal.
  EXPECT_EQ(QuoteGo("\xE2\x80\xA8"), "\"\\u2028\"");
}
