#include "internal/gqlengine/json_writer.h"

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

// Nonzero when one of the eight bytes in w needs more than a copy: a control
// character, '"', '\\' or a byte of a multi-byte sequence. The lowest flagged
// byte is the first such byte (borrows only run upwards).
std::uint64_t Special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  return (control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | w) & kHighs;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  auto* run = p;  // start of bytes copied unchanged
  while (p < end) {
    // Eight plain bytes at a time, then one by one up to the next special one.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t m = Special(w);
      if (m) {
        p += __builtin_ctzll(m) / 8;
        break;
      }
      p += 8;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = Utf8SeqLen(p, end);
      if (n) {
        p += n;
        continue;
      }
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out += "\xEF\xBF\xBD";  // invalid UTF-8 byte
        }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out.push_back('"');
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
