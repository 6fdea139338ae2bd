#pragma once
// Text helpers on the parsers' hot path: they work on views and append to a
// caller's buffer so that a row costs no allocations of its own.
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/strings.h"

namespace olvaris::cad {

// Leading and trailing white space removed: utils::TrimSpaceView (ASCII and
// Unicode white space; a byte-order mark is not white space), with a quick
// answer for the usual text.
inline std::string_view TrimSpaceView(std::string_view s) {
  // Most texts have nothing to trim: a printable ASCII byte at both ends.
  if (!s.empty()) {
    const auto a = static_cast<unsigned char>(s.front()), b = static_cast<unsigned char>(s.back());
    if (a > 0x20 && a < 0x80 && b > 0x20 && b < 0x80) return s;
  }
  return utils::TrimSpaceView(s);
}

// Appends `s` as one JSON string literal, quotes included, byte for byte what
// utils::json::Quote(s, escapeHtml) gives.
void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml);

// Room WriteJsonString may need for a text of n bytes (a byte becomes at most
// six, plus the quotes).
constexpr std::size_t JsonStringBound(std::size_t n) { return 6 * n + 2; }
// Writes the literal at `out` (at least JsonStringBound bytes of room) and
// returns the end.
char* WriteJsonString(char* out, std::string_view s, bool escapeHtml);

// memcpy for the short pieces of a row (most are under 32 bytes), without
// the cost of a library call each.
inline void CopySmall(char* dst, const char* src, std::size_t n) {
  if (n >= 16) {
    if (n > 32) {
      __builtin_memcpy(dst, src, n);
      return;
    }
    char a[16], b[16];
    __builtin_memcpy(a, src, 16);
    __builtin_memcpy(b, src + n - 16, 16);
    __builtin_memcpy(dst, a, 16);
    __builtin_memcpy(dst + n - 16, b, 16);
  } else if (n >= 8) {
    char a[8], b[8];
    __builtin_memcpy(a, src, 8);
    __builtin_memcpy(b, src + n - 8, 8);
    __builtin_memcpy(dst, a, 8);
    __builtin_memcpy(dst + n - 8, b, 8);
  } else if (n >= 4) {
    char a[4], b[4];
    __builtin_memcpy(a, src, 4);
    __builtin_memcpy(b, src + n - 4, 4);
    __builtin_memcpy(dst, a, 4);
    __builtin_memcpy(dst + n - 4, b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// "[a b c]": a list of texts the way the log lines print one.
std::string BracketList(const std::vector<std::string_view>& items);

}  // namespace olvaris::cad
