#include "internal/cad/text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "internal/utils/json.h"
#include "internal/utils/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olvaris::cad {

namespace {

// Byte classes for JSON string output.
constexpr std::uint8_t kPlain = 0, kEscape = 1, kHtml = 2, kHigh = 3;

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = kEscape;
  t['\\'] = kEscape;
  t['<'] = kHtml;
  t['>'] = kHtml;
  t['&'] = kHtml;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = MakeClasses();

#if defined(__SSE2__)
// One bit per byte of `v` that cannot be copied as it is.
inline int EscapeMask(__m128i v, bool escapeHtml) {
  // A signed compare with 0x20 catches both the control bytes and every byte
  // from 0x80 up.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\');
  __m128i hit =
      _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)));
  if (escapeHtml) {
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    hit = _mm_or_si128(
        hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
  }
  return _mm_movemask_epi8(hit);
}
#endif

}  // namespace

char* WriteJsonString(char* out, std::string_view s, bool escapeHtml) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* const start = out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  *out++ = '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  auto flush = [&] {
    CopySmall(out, s.data() + run, i - run);
    out += i - run;
  };
  while (i < n) {
#if defined(__SSE2__)
    // Skip 16 plain bytes at a time.
    {
      while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int m = EscapeMask(v, escapeHtml);
        if (m) {
          i += std::size_t(__builtin_ctz(unsigned(m)));
          break;
        }
        i += 16;
      }
      if (i >= n) break;
      if (n - i < 16) {
        // The short rest, checked in a padded copy: the bytes after the text
        // may not be readable.
        alignas(16) char tail[16];
        std::memset(tail, 'a', 16);
        CopySmall(tail, s.data() + i, n - i);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        const int m = EscapeMask(v, escapeHtml);
        if (m == 0) {
          i = n;
          break;
        }
        i += std::size_t(__builtin_ctz(unsigned(m)));
      }
    }
#endif
    const std::uint8_t cls = kClass[p[i]];
    if (cls == kPlain || (cls == kHtml && !escapeHtml)) {
      ++i;
      continue;
    }
    if (cls == kHigh) {
      std::uint32_t rune;
      const std::size_t len = utils::DecodeRune(s, i, rune);
      if (len == 0) {
        // Invalid UTF-8 is rare: let the shared writer decide the replacement
        // (it never grows a byte to more than six).
        const std::string q = utils::json::Quote(s, escapeHtml);
        std::memcpy(start, q.data(), q.size());
        return start + q.size();
      }
      if (len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush();
        std::memcpy(out, p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        out += 6;
        i += 3;
        run = i;
        continue;
      }
      i += len;
      continue;
    }
    flush();
    const unsigned char c = p[i];
    const char* esc2 = nullptr;
    switch (c) {
      case '"':
        esc2 = "\\\"";
        break;
      case '\\':
        esc2 = "\\\\";
        break;
      case '\b':
        esc2 = "\\b";
        break;
      case '\t':
        esc2 = "\\t";
        break;
      case '\n':
        esc2 = "\\n";
        break;
      case '\f':
        esc2 = "\\f";
        break;
      case '\r':
        esc2 = "\\r";
        break;
      default:
        break;
    }
    if (esc2) {
      out[0] = esc2[0];
      out[1] = esc2[1];
      out += 2;
    } else {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      std::memcpy(out, esc, 6);
      out += 6;
    }
    ++i;
    run = i;
  }
  flush();
  *out++ = '"';
  return out;
}

void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml) {
  const std::size_t old = out.size();
  out.resize(old + JsonStringBound(s.size()));
  char* end = WriteJsonString(out.data() + old, s, escapeHtml);
  out.resize(std::size_t(end - out.data()));
}

std::string BracketList(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace olvaris::cad
