#pragma once
// Tokens of the GraphQL language. Ignored tokens (white space, line ends,
// commas, comments, the byte order mark) never reach the parser.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/gqlengine/ast.h"

namespace olvaris::gqlengine {

enum class TokenKind : std::uint8_t {
  End,
  Bang,
  Dollar,
  Amp,
  ParenL,
  ParenR,
  Spread,
  Colon,
  Equals,
  At,
  BracketL,
  BracketR,
  BraceL,
  Pipe,
  BraceR,
  Name,
  Int,
  Float,
  String,
  BlockString
};

struct Token {
  TokenKind kind = TokenKind::End;
  ast::Pos start = 0;
  ast::Pos end = 0;
  std::string value;  // unescaped contents of String and BlockString
};

// Thrown for lexical and syntax errors; the parser turns it into a GqlError.
struct SyntaxError {
  ast::Pos pos;
  std::string message;   // without the "Syntax Error: " prefix
  bool tooDeep = false;  // the nesting limit stopped it
};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}
  // Reads the next significant token into tok. Throws SyntaxError.
  void Next(Token& tok);
  std::string_view Text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }

 private:
  void ReadNumber(Token& tok);
  void ReadString(Token& tok);
  void ReadBlockString(Token& tok);
  [[noreturn]] void Fail(std::size_t pos, std::string message) const;
  std::string CharDesc(std::size_t pos) const;

  std::string_view src_;
  std::size_t pos_ = 0;
};

// The value of a block string from its raw text between the triple quotes.
std::string BlockStringValue(std::string_view raw);

// Line and column (1-based, columns in code points) of a byte offset.
Location LocationIn(std::string_view source, ast::Pos pos);

// First byte offset of invalid UTF-8 in s, or npos.
std::size_t FindInvalidUtf8(std::string_view s);

}  // namespace olvaris::gqlengine
