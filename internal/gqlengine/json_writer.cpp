#include "internal/gqlengine/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace olvaris::gqlengine {

namespace {

// Length of the valid UTF-8 sequence starting at p (p < end), 0 when invalid.
std::size_t Utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  if (std::size_t(end - p) < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

const char kHex[] = "0123456789ABCDEF";

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");

// Nonzero when one of the eight bytes in w needs more than a copy: a control
// character, '"', '\\' or a byte of a multi-byte sequence. The lowest flagged
// byte is the first such byte (borrows only run upwards).
std::uint64_t Special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  return (control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | w) & kHighs;
}

// The length of the run of bytes at the start of s that are copied as they are.
std::size_t PlainPrefix(std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (const std::uint64_t m = Special(word)) return i + std::size_t(__builtin_ctzll(m) / 8);
  }
  for (; i < n; ++i)
    if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\' || p[i] >= 0x80) return i;
  return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  // Most texts need no escaping: the plain run before the first byte that
  // needs more than a copy is appended at once.
  const std::size_t plain = PlainPrefix(s);
  out.push_back('"');
  out.append(s.data(), plain);
  if (plain == s.size()) {
    out.push_back('"');
    return;
  }
  s.remove_prefix(plain);
  // Each chunk of the rest gets room for its worst case (six bytes for a
  // control character) and is written through a pointer; the string is cut
  // back to what was written at the end.
  constexpr std::size_t kChunk = 4096;
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  auto room = [&](std::size_t written) {
    // A sequence begun at the chunk's end runs up to three bytes on; one
    // more for the closing quote.
    out.resize(written + std::min<std::size_t>(std::size_t(end - p), kChunk) * 6 + 4);
    return out.data() + written;
  };
  char* w = room(out.size());
  while (p < end) {
    const unsigned char* stop = p + std::min<std::size_t>(std::size_t(end - p), kChunk);
    while (p < stop) {
      // Eight plain bytes at a time (stored whole: the room ahead is far
      // larger), then the special one.
      while (stop - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        std::memcpy(w, &word, 8);
        const std::uint64_t m = Special(word);
        if (m) {
          const int k = __builtin_ctzll(m) / 8;
          p += k;
          w += k;
          break;
        }
        p += 8;
        w += 8;
      }
      if (p == stop) break;
      const unsigned char c = *p;
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        *w++ = char(c);
        ++p;
        continue;
      }
      if (c >= 0x80) {
        if (std::size_t n = Utf8SeqLen(p, end)) {
          std::memcpy(w, p, n);
          w += n;
          p += n;
        } else {
          std::memcpy(w, "\xEF\xBF\xBD", 3);  // invalid UTF-8 byte
          w += 3;
          ++p;
        }
        continue;
      }
      ++p;
      *w++ = '\\';
      switch (c) {
        case '"':
        case '\\':
          *w++ = char(c);
          break;
        case '\n':
          *w++ = 'n';
          break;
        case '\r':
          *w++ = 'r';
          break;
        case '\t':
          *w++ = 't';
          break;
        default:  // the other control characters
          std::memcpy(w, "u00", 3);
          w[3] = kHex[c >> 4];
          w[4] = kHex[c & 15];
          w += 5;
      }
    }
    if (p < end) w = room(std::size_t(w - out.data()));
  }
  *w++ = '"';
  out.resize(std::size_t(w - out.data()));
}

void AppendJsonInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJsonFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJsonValue(std::string& out, const utils::json::Json& v) {
  using T = utils::json::Json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      break;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      AppendJsonInt(out, v.get<std::int64_t>());
      break;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case T::number_float:
      AppendJsonFloat(out, v.get<double>());
      break;
    case T::string:
      AppendJsonString(out, v.get_ref<const std::string&>());
      break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, it.key());
        out.push_back(':');
        AppendJsonValue(out, it.value());
      }
      out.push_back('}');
      break;
    }
    default:
      out += "null";
  }
}

namespace {

constexpr int kExcerptDepth = 4;

// False once the excerpt is full; nesting below kExcerptDepth is elided, so
// the recursion is bounded whatever the value.
bool Excerpt(std::string& out, const utils::json::Json& v, std::size_t limit, int depth) {
  if (out.size() >= limit) return false;
  if (!v.is_structured()) {
    std::string leaf;
    AppendJsonValue(leaf, v);
    if (out.size() + leaf.size() > limit) {
      out.append(leaf, 0, limit - out.size());
      out += "...";
      return false;
    }
    out += leaf;
    return true;
  }
  const bool object = v.is_object();
  if (depth >= kExcerptDepth) {
    out += v.empty() ? (object ? "{}" : "[]") : (object ? "{...}" : "[...]");
    return true;
  }
  out.push_back(object ? '{' : '[');
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    if (object) {
      AppendJsonString(out, it.key().substr(0, limit));
      out.push_back(':');
    }
    if (!Excerpt(out, *it, limit, depth + 1)) return false;
  }
  if (out.size() >= limit) {
    out += "...";
    return false;
  }
  out.push_back(object ? '}' : ']');
  return true;
}

}  // namespace

void AppendJsonExcerpt(std::string& out, const utils::json::Json& v, std::size_t maxBytes) {
  std::string e;
  Excerpt(e, v, maxBytes, 0);
  out += e;
}

}  // namespace olvaris::gqlengine
