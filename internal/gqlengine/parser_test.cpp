/*
 * Tests the GraphQL parser end to end through Parse. A table of sources checks that each one
 * either parses or fails with a given message prefix. Other tests check the shape of a parsed tree
 * and the unescaped values of string literals. Others check error locations and that LineIndex
 * agrees with LocationIn at every offset. The rest check the byte, token and depth limits and the
 * printing of values.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/lexer.h"
#include "internal/gqlengine/parser.h"

namespace olvaris::gqlengine {
namespace {

// error is compared as a prefix because some messages go on with details, such as the escape text
// after "Invalid Unicode escape sequence".
struct ParseCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: parses; else the expected message prefix
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Parses with no limits. For an expected error only the first error.size() bytes of the message
// are compared, and substr stops at the message end when it is shorter.
TEST_P(ParseTable, ParsesOrFails) {
  const auto& c = GetParam();
  auto r = Parse(c.text);
  if (!c.error) {
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_TRUE(r.document);
  } else {
    ASSERT_TRUE(r.error) << "parsed";
    EXPECT_EQ(r.error->message.substr(0, std::string(c.error).size()), c.error) << r.error->message;
  }
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
const ParseCase kCases[] = {
    {"shorthand", "{ a }", nullptr},
    {"named_query", "query Q { a b }", nullptr},
    {"alias_args", "{ x: a(id: 1, f: 1.5e3, s: \"t\", b: true, n: null, e: RED, l: [1 2], o: {k: 1}) }", nullptr},
    {"variables", "query ($a: Int = 3, $b: [String!]! @dir) { f(a: $a, b: $b) }", nullptr},
    {"fragments", "query { ...F ... on T { a } ... @include(if: true) { b } } fragment F on T { c }", nullptr},
    {"directives", "{ a @skip(if: $v) @include(if: true) }", nullptr},
    {"mutation_subscription", "mutation M { m } subscription S { s }", nullptr},
    {"comments_commas", "# c\n{ a, b,,, c # end\n}", nullptr},
    {"bom", "\xEF\xBB\xBF{ a }", nullptr},
    {"block_string", "{ a(s: \"\"\"\n   x\n     y\n  \\\"\"\" \"\"\") }", nullptr},
    {"unicode_escapes", "{ a(s: \"\\u00e9\\uD83D\\uDE00\\u{1F600}\") }", nullptr},
    {"keywords_as_names", "{ query fragment on type(on: 1) }", nullptr},
    {"sdl_all", R"(
      "desc" schema { query: Q mutation: M }
      scalar Date @specifiedBy(url: "x")
      type Q implements & A & B @d { "f" f(a: Int = 1 @deprecated): [T!]! @deprecated(reason: "r") }
      interface A implements B { f: Int }
      union U = | X | Y
      enum E { A B @deprecated }
      input I { a: Int = 1, b: [String] }
      directive @d(a: Int) repeatable on FIELD | OBJECT
      extend type Q { g: Int }
      extend schema @d
      extend union U = Z
      extend enum E { C }
      extend input I { c: Int }
      extend scalar Date @d
      extend interface A @d)",
     nullptr},
    {"empty", "", "Syntax Error: Unexpected <EOF>."},
    {"empty_selection", "{ }", "Syntax Error: Expected Name, found \"}\"."},
    {"unclosed", "{ a", "Syntax Error: Expected Name, found <EOF>."},
    {"bad_char", "{ a % }", "Syntax Error: Unexpected character: \"%\"."},
    {"lone_dot", "{ ..a }", "Syntax Error: Unexpected character: \".\"."},
    {"leading_zero", "{ a(x: 01) }", "Syntax Error: Invalid number, unexpected digit after 0: \"1\"."},
    {"number_name", "{ a(x: 1a) }", "Syntax Error: Invalid number, expected digit but got: \"a\"."},
    {"number_dot", "{ a(x: 1.) }", "Syntax Error: Invalid number, expected digit but got: \")\"."},
    {"exponent", "{ a(x: 1e) }", "Syntax Error: Invalid number, expected digit but got: \")\"."},
    {"unterminated_string", "{ a(s: \"abc) }", "Syntax Error: Unterminated string."},
    {"newline_in_string", "{ a(s: \"a\nb\") }", "Syntax Error: Unterminated string."},
    {"bad_escape", "{ a(s: \"\\x\") }", "Syntax Error: Invalid character escape sequence: \"\\x\"."},
    {"bad_unicode", "{ a(s: \"\\u12G4\") }", "Syntax Error: Invalid Unicode escape sequence"},
    {"lone_surrogate", "{ a(s: \"\\uD83D\") }", "Syntax Error: Invalid Unicode escape sequence"},
    // Nine digits wrapped around to "Q" once; eight are the most, and the
    // value must be a scalar value.
    {"escape_nine_digits", "{ a(s: \"\\u{100000051}uery\") }",
     "Syntax Error: Invalid Unicode escape sequence: \"\\u{100000051\"."},
    {"escape_above_max", "{ a(s: \"\\u{110000}\") }", "Syntax Error: Invalid Unicode escape sequence"},
    {"escape_eight_digits_too_big", "{ a(s: \"\\u{FFFFFFFF}\") }", "Syntax Error: Invalid Unicode escape sequence"},
    {"escape_empty_braces", "{ a(s: \"\\u{}\") }", "Syntax Error: Invalid Unicode escape sequence"},
    {"control_in_string", "{ a(s: \"\x01\") }", "Syntax Error: Invalid character within String: U+0001."},
    {"unterminated_block", "{ a(s: \"\"\"abc) }", "Syntax Error: Unterminated string."},
    {"var_in_const", "query ($a: Int = $b) { a }", "Syntax Error: Unexpected variable \"$b\" in constant value."},
    {"fragment_on_name", "fragment on on T { a }", "Syntax Error: Unexpected Name \"on\"."},
    {"missing_type_condition", "fragment F { a }", "Syntax Error: Expected \"on\", found \"{\"."},
    {"description_on_query", "\"d\" query { a }", "Syntax Error: Unexpected Name \"query\"."},
    {"empty_extension", "extend type Q", "Syntax Error: Unexpected <EOF>."},
    {"enum_value_true", "enum E { true }", "Syntax Error: Name \"true\" is reserved"},
    {"invalid_utf8", "{ a(s: \"\xC3\x28\") }", "Syntax Error: Invalid UTF-8 byte sequence."},
    {"unknown_keyword", "foo { a }", "Syntax Error: Unexpected Name \"foo\"."},
    {"args_empty", "{ a() }", "Syntax Error: Expected Name, found \")\"."},
};

// Names each instantiated test after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(GqlDocuments, ParseTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks one operation holding variables, an alias, an object argument, a directive, a spread and
// an inline fragment. ResponseKey is expected to give the alias "x" rather than the field name.
TEST(GqlParser, TreeShape) {
  auto r = Parse("query Q($v: [Int!]! = [1]) { x: f(a: {b: [\"s\"]}) @skip(if: $v) { ...Fr ... on T { g } } }");
  ASSERT_TRUE(r.document);
  const auto& op = r.document->definitions.at(0);
  EXPECT_EQ(op.kind, ast::DefinitionKind::Operation);
  EXPECT_EQ(op.name, "Q");
  ASSERT_EQ(op.variables.size(), 1u);
  EXPECT_EQ(ast::Print(op.variables[0].type), "[Int!]!");
  EXPECT_EQ(ast::Print(op.variables[0].defaultValue), "[1]");
  const auto& f = op.selectionSet.selections.at(0);
  EXPECT_EQ(f.alias, "x");
  EXPECT_EQ(f.name, "f");
  EXPECT_EQ(f.ResponseKey(), "x");
  EXPECT_EQ(ast::Print(f.arguments.at(0).value), "{b: [\"s\"]}");
  EXPECT_EQ(f.directives.at(0).name, "skip");
  ASSERT_EQ(f.selectionSet.selections.size(), 2u);
  EXPECT_EQ(f.selectionSet.selections[0].kind, ast::Selection::FragmentSpread);
  EXPECT_EQ(f.selectionSet.selections[1].kind, ast::Selection::InlineFragment);
  EXPECT_EQ(f.selectionSet.selections[1].typeCondition, "T");
}

// Each literal is placed as the only argument of a field and its unescaped text is compared. The
// cases cover simple escapes, a surrogate pair joined into one code point, and braced escapes with
// eight digits. For block strings, the common indentation is dropped along with blank first and
// last lines. CR LF is handled and an escaped triple quote is kept, while "\n" stays literal.
TEST(GqlParser, StringValues) {
  struct C {
    const char* literal;
    const char* value;
  } cases[] = {
      {R"("a\"b\\c\/d\n\t")", "a\"b\\c/d\n\t"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u{1F600}")", "\xF0\x9F\x98\x80"},
      {R"("\u{00000051}")", "Q"},
      {R"("\u{10FFFF}")", "\xF4\x8F\xBF\xBF"},
      {"\"\"\"\n    hello\n      world\n    \"\"\"", "hello\n  world"},
      {"\"\"\"  first\n  second\"\"\"", "  first\nsecond"},
      {"\"\"\"a \\\"\"\" b\"\"\"", "a \"\"\" b"},
      {"\"\"\"\r\n\r\n  x\r\n\r\n\"\"\"", "x"},
      {"\"\"\"no \\n escape\"\"\"", "no \\n escape"},
  };
  for (const auto& c : cases) {
    auto r = Parse(std::string("{ f(s: ") + c.literal + ") }");
    ASSERT_TRUE(r.document) << c.literal << ": " << r.error->message;
    EXPECT_EQ(r.document->definitions[0].selectionSet.selections[0].arguments[0].value.text, c.value) << c.literal;
  }
}

TEST(GqlParser, ErrorLocations) {
  // "%" is on the third line, and "  b(x: %" puts it at the eighth code point.
  auto r = Parse("{\n  a\n  b(x: %)\n}");
  ASSERT_TRUE(r.error);
  ASSERT_EQ(r.error->locations.size(), 1u);
  EXPECT_EQ(r.error->locations[0], (Location{3, 8}));
  // é is two bytes, but the "é" at byte offset 2 is reported at column 3.
  r = Parse("{ \xC3\xA9 }");  // columns count code points
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->locations[0], (Location{1, 3}));
}

// The index that answers locations agrees with a scan from the start, for
// every offset of a text with every kind of line end and multi-byte text.
TEST(GqlParser, LocationIndexAgreesWithScan) {
  std::string src;
  const char* pieces[] = {"a", "\n", "\r", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "  ", "\t"};
  // A fixed seed for a linear congruential generator makes the mixed text the same on every run.
  unsigned seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    src += pieces[(seed >> 16) % std::size(pieces)];
  }
  ast::LineIndex index(src);
  // Going to size+1 also tests the clamp of offsets past the end.
  for (std::size_t pos = 0; pos <= src.size() + 1; ++pos)
    ASSERT_EQ(index.At(src, ast::Pos(pos)), LocationIn(src, ast::Pos(pos))) << pos;
}

TEST(GqlParser, Limits) {
  std::string deep;
  // 100 nested selection sets go past the request limit of 64.
  for (int i = 0; i < 100; ++i) deep += "{ a ";
  for (int i = 0; i < 100; ++i) deep += "}";
  auto r = Parse(deep, "", kRequestLimits);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "Syntax Error: Document nesting is deeper than the limit of 64.");
  EXPECT_TRUE(Parse(deep).document);  // no limits given

  // 100 nested empty lists also go past the depth limit, since list values take a depth level.
  std::string deepList = "{ a(x: " + std::string(100, '[') + std::string(100, ']') + ") }";
  EXPECT_TRUE(Parse(deepList, "", kRequestLimits).error);

  // 200 names plus the braces and End are more than the 100 tokens allowed.
  std::string many = "{";
  for (int i = 0; i < 200; ++i) many += " a";
  many += " }";
  r = Parse(many, "", ParseOptions{.maxTokens = 100});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "Syntax Error: Document contains more than 100 tokens.");

  // 2003 bytes go past maxBytes 1000, and that check runs before the text is read.
  r = Parse(std::string(2000, ' ') + "{a}", "", ParseOptions{.maxBytes = 1000});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "Syntax Error: Document is larger than the limit of 1000 bytes.");
}

TEST(GqlParser, PrintValues) {
  // The input already uses ", " between entries, so the printed value must equal the argument
  // text, with the escaped quote written back escaped.
  auto r = Parse("{ f(a: [1, 2.5, \"q\\\"\", true, null, E, {x: $v}]) }");
  ASSERT_TRUE(r.document);
  EXPECT_EQ(ast::Print(r.document->definitions[0].selectionSet.selections[0].arguments[0].value),
            "[1, 2.5, \"q\\\"\", true, null, E, {x: $v}]");
}

}  // namespace
}  // namespace olvaris::gqlengine
