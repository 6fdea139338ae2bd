/*
 * Turns GraphQL source into tokens one at a time. Next skips whitespace, commas, comments and byte
 * order marks, then hands off to punctuation, names, ReadNumber, ReadString or ReadBlockString.
 * Each of these fills the caller's Token with byte offsets and, for strings, the decoded value.
 * Every error throws a SyntaxError through Fail, carrying a byte offset that LocationIn can turn
 * into a line and column. FindInvalidUtf8 finds the first badly encoded byte, and BlockStringValue
 * applies the block-string indentation rules to raw text.
 */
#include "internal/gqlengine/lexer.h"

#include <cstdio>

namespace olvaris::gqlengine {

namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character; callers test the sign to stop or fail.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes. Surrogates are rejected before this is called, and
// values over 0x10FFFF are rejected for the braced form. For example, 0x20AC is below 0x10000 and
// is written as E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Returns the offset of the first byte that does not start a well-formed UTF-8 sequence, or npos
// when there is none. The lead bytes C0, C1 and F5 to FF are refused at once. Overlong forms,
// surrogates and values past U+10FFFF are refused after decoding. For example, E0 80 AF decodes to
// 0x2F, which is below 0x800, so the offset of E0 is returned.
std::size_t FindInvalidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else
      return i;
    // A sequence cut off by the end of the text is reported at the offset of its lead byte.
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

Location LocationIn(std::string_view src, ast::Pos pos) {
  Location loc{1, 1};
  std::size_t end = std::min<std::size_t>(pos, src.size());
  for (std::size_t i = 0; i < end; ++i) {
    char c = src[i];
    if (c == '\n' || (c == '\r' && !(i + 1 < src.size() && src[i + 1] == '\n'))) {
      ++loc.line;
      loc.column = 1;
    } else if (c == '\r') {
      // first half of CR LF: the LF counts the line
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++loc.column;
    }
  }
  return loc;
}

// Never returns. Callers depend on this, with no break or return after the call.
void Lexer::Fail(std::size_t pos, std::string message) const { throw SyntaxError{ast::Pos(pos), std::move(message)}; }

// Shows printable ASCII in double quotes, except for '"', which is shown in single quotes. Other
// characters are shown as U+ followed by at least four hex digits, so a tab becomes U+0009.
// Offsets past the end give <EOF>.
std::string Lexer::CharDesc(std::size_t pos) const {
  if (pos >= src_.size()) return "<EOF>";
  unsigned char c = src_[pos];
  if (c >= 0x20 && c < 0x7F) {
    std::string d(3, '"');
    d[1] = char(c);
    if (c == '"') d = "'\"'";
    return d;
  }
  char buf[16];
  std::uint32_t cp = c;
  if (c >= 0x80) {
    // decode for the message; the source is valid UTF-8 here
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int k = 1; k < len && pos + k < src_.size(); ++k) cp = (cp << 6) | (src_[pos + k] & 0x3F);
  }
  std::snprintf(buf, sizeof buf, "U+%04X", cp);
  return buf;
}

void Lexer::Next(Token& tok) {
  const std::size_t n = src_.size();
  // Skip ignored tokens.
  while (pos_ < n) {
    char c = src_[pos_];
    // Commas count as ignored characters, just like whitespace.
    if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '#') {
      while (pos_ < n && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
    } else if (c == '\xEF' && pos_ + 2 < n && src_[pos_ + 1] == '\xBB' && src_[pos_ + 2] == '\xBF') {
      // A byte order mark is skipped wherever it appears between tokens, not only at the start.
      pos_ += 3;  // byte order mark
    } else {
      break;
    }
  }
  // The start offset is taken after skipping, so it points at the token itself. The value is
  // cleared because the caller reuses one Token.
  tok.start = ast::Pos(pos_);
  tok.value.clear();
  if (pos_ >= n) {
    tok.kind = TokenKind::End;
    tok.end = tok.start;
    return;
  }
  char c = src_[pos_];
  // Advances past a punctuator of len bytes and sets the token's kind and end offset.
  auto punct = [&](TokenKind k, std::size_t len = 1) {
    tok.kind = k;
    pos_ += len;
    tok.end = ast::Pos(pos_);
  };
  switch (c) {
    case '!':
      return punct(TokenKind::Bang);
    case '$':
      return punct(TokenKind::Dollar);
    case '&':
      return punct(TokenKind::Amp);
    case '(':
      return punct(TokenKind::ParenL);
    case ')':
      return punct(TokenKind::ParenR);
    case ':':
      return punct(TokenKind::Colon);
    case '=':
      return punct(TokenKind::Equals);
    case '@':
      return punct(TokenKind::At);
    case '[':
      return punct(TokenKind::BracketL);
    case ']':
      return punct(TokenKind::BracketR);
    case '{':
      return punct(TokenKind::BraceL);
    case '|':
      return punct(TokenKind::Pipe);
    case '}':
      return punct(TokenKind::BraceR);
    case '.':
      // Only exactly three dots form a token; a lone "." or ".." fails.
      if (pos_ + 2 < n && src_[pos_ + 1] == '.' && src_[pos_ + 2] == '.') return punct(TokenKind::Spread, 3);
      // Fail throws, so control never falls through into the string case below.
      Fail(pos_, "Unexpected character: \".\".");
    case '"':
      // Three quotes open a block string. "" followed by anything else is an empty ordinary
      // string.
      if (pos_ + 2 < n && src_[pos_ + 1] == '"' && src_[pos_ + 2] == '"') return ReadBlockString(tok);
      return ReadString(tok);
    default:
      break;
  }
  // A name leaves value empty, so its text is the span from start to end.
  if (IsNameStart(c)) {
    std::size_t p = pos_ + 1;
    while (p < n && IsNameChar(src_[p])) ++p;
    tok.kind = TokenKind::Name;
    pos_ = p;
    tok.end = ast::Pos(p);
    return;
  }
  // A '-' that is not followed by a digit is refused inside ReadNumber.
  if (IsDigit(c) || c == '-') return ReadNumber(tok);
  Fail(pos_, "Unexpected character: " + CharDesc(pos_) + ".");
}

// Checks the number grammar without converting the value. A leading zero may not be followed by a
// digit, and both the fraction and the exponent need at least one digit. For example, "-0.5"
// becomes a Float token, "1.5e" fails at <EOF>, and "0x1" fails at 'x'.
void Lexer::ReadNumber(Token& tok) {
  const std::size_t n = src_.size();
  std::size_t p = pos_;
  bool isFloat = false;
  if (src_[p] == '-') ++p;
  if (p < n && src_[p] == '0') {
    ++p;
    if (p < n && IsDigit(src_[p])) Fail(p, "Invalid number, unexpected digit after 0: " + CharDesc(p) + ".");
  } else {
    if (p >= n || !IsDigit(src_[p])) Fail(p, "Invalid number, expected digit but got: " + CharDesc(p) + ".");
    while (p < n && IsDigit(src_[p])) ++p;
  }
  if (p < n && src_[p] == '.') {
    isFloat = true;
    ++p;
    if (p >= n || !IsDigit(src_[p])) Fail(p, "Invalid number, expected digit but got: " + CharDesc(p) + ".");
    while (p < n && IsDigit(src_[p])) ++p;
  }
  if (p < n && (src_[p] == 'e' || src_[p] == 'E')) {
    isFloat = true;
    ++p;
    if (p < n && (src_[p] == '+' || src_[p] == '-')) ++p;
    if (p >= n || !IsDigit(src_[p])) Fail(p, "Invalid number, expected digit but got: " + CharDesc(p) + ".");
    while (p < n && IsDigit(src_[p])) ++p;
  }
  // A number may not be followed directly by '.' or a name start, so "123abc" fails instead of
  // splitting into two tokens.
  if (p < n && (src_[p] == '.' || IsNameStart(src_[p])))
    Fail(p, "Invalid number, expected digit but got: " + CharDesc(p) + ".");
  tok.kind = isFloat ? TokenKind::Float : TokenKind::Int;
  pos_ = p;
  tok.end = ast::Pos(p);
}

// Decodes a one-line string into tok.value. run marks the start of the plain bytes not yet copied,
// and each such run is appended in one go before an escape or the closing quote.
void Lexer::ReadString(Token& tok) {
  const std::size_t n = src_.size();
  std::size_t p = pos_ + 1;
  std::string& out = tok.value;
  std::size_t run = p;
  while (p < n) {
    unsigned char c = src_[p];
    if (c == '"') {
      out.append(src_.substr(run, p - run));
      tok.kind = TokenKind::String;
      pos_ = p + 1;
      tok.end = ast::Pos(pos_);
      return;
    }
    // A raw line break ends the loop and is reported as an unterminated string at that offset.
    if (c == '\n' || c == '\r') break;
    if (c < 0x20 && c != '\t') Fail(p, "Invalid character within String: " + CharDesc(p) + ".");
    if (c != '\\') {
      ++p;
      continue;
    }
    out.append(src_.substr(run, p - run));
    // A backslash as the last byte also ends up as an unterminated string.
    if (p + 1 >= n) break;
    char e = src_[p + 1];
    switch (e) {
      case '"':
        out.push_back('"');
        p += 2;
        break;
      case '\\':
        out.push_back('\\');
        p += 2;
        break;
      case '/':
        out.push_back('/');
        p += 2;
        break;
      case 'b':
        out.push_back('\b');
        p += 2;
        break;
      case 'f':
        out.push_back('\f');
        p += 2;
        break;
      case 'n':
        out.push_back('\n');
        p += 2;
        break;
      case 'r':
        out.push_back('\r');
        p += 2;
        break;
      case 't':
        out.push_back('\t');
        p += 2;
        break;
      case 'u': {
        std::size_t start = p;
        auto readFixed = [&](std::size_t at, std::uint32_t& cp) {
          if (at + 4 > n) return false;
          cp = 0;
          for (int k = 0; k < 4; ++k) {
            int h = HexVal(src_[at + k]);
            if (h < 0) return false;
            cp = cp * 16 + std::uint32_t(h);
          }
          return true;
        };
        auto bad = [&](std::size_t len) {
          std::size_t end = std::min(n, start + len);
          Fail(start, "Invalid Unicode escape sequence: \"" + std::string(src_.substr(start, end - start)) + "\".");
        };
        std::uint32_t cp = 0;
        // The braced form takes one to eight hex digits and must name a scalar value: at most
        // 0x10FFFF and not a surrogate.
        if (p + 2 < n && src_[p + 2] == '{') {
          std::size_t q = p + 3;
          int digits = 0;
          // At most eight digits (as \u{00000000}), so the value never wraps.
          while (q < n && HexVal(src_[q]) >= 0 && digits < 8) {
            cp = cp * 16 + std::uint32_t(HexVal(src_[q]));
            ++q;
            ++digits;
          }
          // The bad range reported runs from the backslash through the character where scanning
          // stopped.
          if (q >= n || src_[q] != '}' || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            bad(q - start + 1);
          p = q + 1;
        } else {
          // The fixed form needs exactly four hex digits.
          if (!readFixed(p + 2, cp)) bad(6);
          p += 6;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo = 0;
            if (p + 1 < n && src_[p] == '\\' && src_[p + 1] == 'u' && readFixed(p + 2, lo) && lo >= 0xDC00 &&
                lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              p += 6;
            } else {
              bad(6);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high surrogate before it is refused.
            bad(6);
          }
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        Fail(p, "Invalid character escape sequence: \"\\" + std::string(1, e) + "\".");
    }
    // Plain copying resumes right after the escape.
    run = p;
  }
  Fail(p, "Unterminated string.");
}

// Collects the raw text up to the closing triple quote. The only escape undone is \""", which
// becomes """. Tabs and line breaks are allowed, while other control characters fail.
// BlockStringValue then builds the token's value from the raw text.
void Lexer::ReadBlockString(Token& tok) {
  const std::size_t n = src_.size();
  std::size_t p = pos_ + 3;
  std::string raw;
  std::size_t run = p;
  while (p < n) {
    if (src_[p] == '"' && p + 2 < n && src_[p + 1] == '"' && src_[p + 2] == '"') {
      raw.append(src_.substr(run, p - run));
      tok.kind = TokenKind::BlockString;
      tok.value = BlockStringValue(raw);
      pos_ = p + 3;
      tok.end = ast::Pos(pos_);
      return;
    }
    // p + 3 < n makes sure all three quotes after the backslash exist before they are compared.
    if (src_[p] == '\\' && p + 3 < n && src_.substr(p + 1, 3) == "\"\"\"") {
      raw.append(src_.substr(run, p - run));
      raw += "\"\"\"";
      p += 4;
      run = p;
      continue;
    }
    unsigned char c = src_[p];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      Fail(p, "Invalid character within String: " + CharDesc(p) + ".");
    ++p;
  }
  Fail(p, "Unterminated string.");
}

// Splits raw at LF, CR or CR LF and removes the common indentation from every line after the
// first. It then drops leading and trailing blank lines and joins the rest with LF. For example,
// "\n    a\n      b\n  " has a common indent of 4 and gives "a\n  b".
std::string BlockStringValue(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(start, i - start));
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  lines.push_back(raw.substr(start));
  auto indentOf = [](std::string_view l) {
    std::size_t k = 0;
    while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
    return k;
  };
  std::size_t common = std::string_view::npos;
  // The first line is left out of the common indent, since it begins right after the opening
  // quotes.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t ind = indentOf(lines[i]);
    // Lines made only of spaces and tabs do not count toward the common indent.
    if (ind < lines[i].size() && ind < common) common = ind;
  }
  if (common != std::string_view::npos)
    for (std::size_t i = 1; i < lines.size(); ++i) lines[i].remove_prefix(std::min(common, lines[i].size()));
  std::size_t first = 0, last = lines.size();
  while (first < last && indentOf(lines[first]) == lines[first].size()) ++first;
  while (last > first && indentOf(lines[last - 1]) == lines[last - 1].size()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace olvaris::gqlengine
