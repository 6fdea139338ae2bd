/*
 * String helpers on std::string_view, several of them UTF-8 aware through DecodeRune: trimming,
 * splitting, prefix and suffix tests, joining, a Go-style quoted form, HTML escaping and a
 * bracketed map text. IsSpaceRune supplies the whitespace set for both trimming and the printable
 * test, and LastRune lets trimming walk backwards over multi-byte sequences. Invalid bytes are
 * never dropped: trimming stops at them, Split gives each its own element and QuoteGo writes them
 * as \x escapes.
 */
#include "internal/utils/strings.h"

#include <cstdint>

#include "internal/utils/utf8.h"

namespace olvaris::utils {

// Only ASCII A to Z change; bytes of multi-byte UTF-8 sequences are 0x80 or above and pass through
// untouched.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

namespace {

// Matches the ASCII tab through carriage return and space, U+0085, U+00A0, the listed higher
// separators, and the range U+2000 to U+200A.
bool IsSpaceRune(std::uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the last valid UTF-8 sequence ending at s[end-1], or 0.
std::size_t LastRune(std::string_view s, std::size_t end, std::uint32_t& cp) {
  // The shortest candidate is tried first, and it counts only if DecodeRune, started n bytes back,
  // consumes exactly n bytes. For "é" (C3 A9) with end 2, n=1 fails at A9 and n=2 yields U+00E9.
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    const std::size_t start = end - n;
    std::uint32_t r;
    if (DecodeRune(s, start, r) == n) {
      cp = r;
      return n;
    }
  }
  return 0;
}

bool IsPrintable(std::uint32_t r) {
  // Close to Go's strconv.IsPrint for what log and error texts carry: the C0
  // and C1 controls, DEL, the separators and the non-characters are escaped.
  if (r < 0x20 || r == 0x7F) return false;
  // The C1 controls U+0080 to U+009F.
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD) return false;  // soft hyphen
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  // Planes 15 and 16 are private use as well.
  if (r >= 0xF0000) return false;
  // Spaces other than the ASCII one, such as U+00A0 or U+3000, are escaped so they stay visible in
  // quoted text.
  if (IsSpaceRune(r) && r != ' ') return false;
  return true;
}

void Hex(std::string& out, std::uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  // Writes exactly digits nibbles, most significant first and zero-padded: v=0xE9 with digits=4
  // gives 00e9.
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 15];
}

}  // namespace

std::string_view TrimSpaceView(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::uint32_t r;
    const std::size_t n = DecodeRune(s, start, r);
    // Stops at the first non-space rune or at an undecodable byte, so invalid UTF-8 at either end
    // is kept.
    if (n == 0 || !IsSpaceRune(r)) break;
    start += n;
  }
  std::size_t end = s.size();
  // end never passes start, so an all-space input gives an empty view instead of a range the front
  // loop already consumed.
  while (end > start) {
    std::uint32_t r;
    const std::size_t n = LastRune(s, end, r);
    if (n == 0 || !IsSpaceRune(r)) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    // One element per UTF-8 sequence (or invalid byte), as Go does.
    for (std::size_t i = 0; i < s.size();) {
      std::uint32_t r;
      std::size_t n = DecodeRune(s, i, r);
      if (n == 0) n = 1;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t start = 0;
  while (true) {
    // Matches never overlap because the search resumes past each one: "aaa" split by "aa" gives
    // {"", "a"}. An empty s gives {""}.
    const std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

// substr clamps to the length of s, so a p longer than s compares unequal instead of throwing.
bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool HasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string QuoteGo(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r;
    const std::size_t n = DecodeRune(s, i, r);
    // An undecodable byte is escaped on its own as \x with two hex digits, and decoding resumes at
    // the next byte.
    if (n == 0) {
      out += "\\x";
      Hex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(r)) {
          // Printable runes are copied as their original bytes, not re-encoded.
          out.append(s.substr(i, n));
        } else if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          Hex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          Hex(out, r, 4);
        } else {
          out += "\\U";
          Hex(out, r, 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so UTF-8 sequences pass through unchanged; both quote kinds are escaped,
  // so the result fits in an attribute value quoted either way.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string MapText(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  // std::map iterates in key order, so {b:2,a:1} gives map[a:1 b:2]; keys and values are neither
  // quoted nor escaped.
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

}  // namespace olvaris::utils
