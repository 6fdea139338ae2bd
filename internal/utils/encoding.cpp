/*
 * Implements strict padded Base64 and random identifiers. Encoding packs each 3 bytes into a
 * 24-bit value and emits four 6-bit alphabet indexes; decoding reverses this, accepting '=' only
 * in the last group and rejecting stray bits hidden under padding. UUIDs and hex strings draw
 * their bytes from getrandom through one helper that throws on failure, and share a hex digit
 * table.
 */
#include "internal/utils/encoding.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "internal/utils/fs.h"

namespace olvaris::utils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one alphabet character back to its 6-bit value; anything else, including '=', '-', '_' and
// whitespace, gives -1, which callers report as corrupt.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Corrupt(std::size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); }

// Fills buf from the kernel's random source; a failure here leaves no safe
// fallback, so it is thrown.
void RandomBytes(unsigned char* buf, std::size_t n) {
  // getrandom may fill fewer bytes than asked, so the loop continues from the offset reached; an
  // interrupted call is simply retried.
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Exception(fs::ErrnoError("getrandom", errno).message());
    }
    got += std::size_t(r);
  }
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of 3 bytes, e.g. 4 bytes need (4+2)/3*4 = 8 characters
  // ("Zm9vYg==").
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       unsigned(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte, e.g. "f" (0x66): v = 0x660000 gives indexes 25 and 32, "Zg", and two '='
  // fill the group.
  if (rest == 1) {
    const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Only whole 4-character groups are valid; the reported position is where the incomplete group
  // starts, e.g. "Zg=" fails at 0.
  if (text.size() % 4 != 0) return Corrupt(text.size() - text.size() % 4);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + std::size_t(k)];
      // '=' counts as padding only in positions 2 or 3 of the final group; elsewhere it reaches
      // Sextet and fails, so "Z===" fails at 1.
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Corrupt(i + std::size_t(k));  // data after padding
      s[k] = Sextet(c);
      if (s[k] < 0) return Corrupt(i + std::size_t(k));
    }
    const unsigned v = (unsigned(s[0]) << 18) | (unsigned(s[1]) << 12) | (unsigned(s[2]) << 6) | unsigned(s[3]);
    // Strict: the bits hidden by padding must be zero.
    if (pad == 2 && (v & 0xFFFF) != 0) return Corrupt(i + 1);
    if (pad == 1 && (v & 0xFF) != 0) return Corrupt(i + 2);
    out += char((v >> 16) & 0xFF);
    if (pad < 2) out += char((v >> 8) & 0xFF);
    if (pad < 1) out += char(v & 0xFF);
  }
  return out;
}

std::string NewUuidV4() {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  // Forces the version nibble to 4 and the top two bits of byte 8 to 10, so the 17th hex digit is
  // always 8, 9, a or b.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::string RandomHex(std::size_t nbytes) {
  std::string raw(nbytes, '\0');
  RandomBytes(reinterpret_cast<unsigned char*>(raw.data()), nbytes);
  std::string out;
  out.reserve(nbytes * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace olvaris::utils
