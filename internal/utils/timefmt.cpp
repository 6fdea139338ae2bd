#include "internal/utils/timefmt.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace olvaris::utils {

using namespace std::chrono;

Time Time::Now() { return Time{time_point_cast<nanoseconds>(system_clock::now()), 0}; }

Time Time::FromUnixNanos(std::int64_t ns, int offsetSeconds) { return Time{SysTime(nanoseconds(ns)), offsetSeconds}; }

std::int64_t Time::UnixNanos() const { return utc.time_since_epoch().count(); }

Time Time::In(int offset) const { return Time{utc, offset}; }

namespace {

struct Civil {
  int year;
  unsigned month, day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days), in plain integers: chrono's calendar types cost more
// than the arithmetic in the formatters that call this for every time.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = unsigned(z - era * 146097);                                 // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11], from March
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {int(std::int64_t(yoe) + era * 400 + (m <= 2)), m, d};
}

}  // namespace

Time::Fields Time::Local() const {
  // In whole seconds first: near the ends of the nanosecond range the offset
  // would carry the instant out of it.
  const std::int64_t count = utc.time_since_epoch().count();
  std::int64_t secs = count / 1000000000;
  std::int64_t nanos = count % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  const std::int64_t local = secs + offsetSeconds;
  std::int64_t days = local / 86400;
  std::int64_t second = local % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // The times of one answer mostly fall on few days: the last day's date is
  // kept per thread.
  thread_local std::int64_t lastDays = 0;
  thread_local Civil lastCivil = CivilFromDays(0);
  if (days != lastDays) {
    lastCivil = CivilFromDays(days);
    lastDays = days;
  }
  const Civil c = lastCivil;
  const int sod = int(second);
  return Fields{c.year, int(c.month), int(c.day), sod / 3600, sod / 60 % 60, sod % 60, nanos};
}

namespace {

// Reads exactly n decimal digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "00" to "99": two digits per step.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> a{};
  for (int i = 0; i < 100; ++i) {
    a[std::size_t(2 * i)] = char('0' + i / 10);
    a[std::size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return a;
}();

// Writes v (0 <= v < 10^width) as exactly `width` digits at p.
char* WriteDigits(char* p, std::uint32_t v, int width) {
  char* end = p + width;
  for (char* q = end; q - p >= 2; q -= 2) {
    std::memcpy(q - 2, &kDigitPairs[2 * (v % 100)], 2);
    v /= 100;
  }
  if (width & 1) *p = char('0' + v);
  return end;
}

char* Two(char* p, unsigned v) {
  std::memcpy(p, &kDigitPairs[2 * v], 2);
  return p + 2;
}

// Fraction digits of nanos per the fractionDigits rule (with the dot).
char* Fraction(char* p, std::int64_t nanos, int fractionDigits) {
  if (fractionDigits == 0) return p;
  auto v = std::uint32_t(nanos);
  if (fractionDigits < 0) {
    if (v == 0) return p;
    // The trailing zeros go: whole milli- and microseconds (what the
    // database and the browsers keep) first, then one digit at a time.
    int n = 9;
    if (v % 1000000 == 0) {
      v /= 1000000;
      n = 3;
    } else if (v % 1000 == 0) {
      v /= 1000;
      n = 6;
    }
    for (; v % 10 == 0; v /= 10) --n;
    *p++ = '.';
    return WriteDigits(p, v, n);
  }
  char d[9];
  WriteDigits(d, v, 9);
  const int n = fractionDigits > 9 ? 9 : fractionDigits;
  *p++ = '.';
  std::memcpy(p, d, std::size_t(n));
  return p + n;
}

// "2006-01-02T15:04:05" plus fraction at p; the year has four digits, as
// every year a Time holds does.
char* NoZone(char* p, const Time& t, int fractionDigits) {
  const Time::Fields f = t.Local();
  p = Two(p, unsigned(f.year) / 100);
  p = Two(p, unsigned(f.year) % 100);
  *p++ = '-';
  p = Two(p, unsigned(f.month));
  *p++ = '-';
  p = Two(p, unsigned(f.day));
  *p++ = 'T';
  p = Two(p, unsigned(f.hour));
  *p++ = ':';
  p = Two(p, unsigned(f.minute));
  *p++ = ':';
  p = Two(p, unsigned(f.second));
  return Fraction(p, f.nanos, fractionDigits);
}

// secs * 10^9 + nanos (0 <= nanos < 10^9), or nullopt when that leaves 64 bits.
std::optional<std::int64_t> UnixNanosOf(std::int64_t secs, std::int64_t nanos) {
  if (secs < 0 && nanos > 0) {  // the lowest instant needs the borrow to fit
    ++secs;
    nanos -= 1000000000;
  }
  std::int64_t out;
  if (__builtin_mul_overflow(secs, std::int64_t(1000000000), &out) || __builtin_add_overflow(out, nanos, &out))
    return std::nullopt;
  return out;
}

Error Bad(std::string_view text, std::string_view why) {
  return Error("parsing time \"" + std::string(text) + "\" as RFC 3339: " + std::string(why));
}

}  // namespace

Result<Time> ParseRfc3339(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, h) || text[13] != ':' ||
      !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s))
    return Bad(text, "malformed date or time");
  if (mo < 1 || mo > 12) return Bad(text, "month out of range");
  const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok()) return Bad(text, "day out of range");
  if (h > 23) return Bad(text, "hour out of range");
  if (mi > 59) return Bad(text, "minute out of range");
  if (s > 59) return Bad(text, "second out of range");

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    std::size_t digits = 0;
    std::int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past nanoseconds are accepted and dropped.
      if (digits < 9) nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++digits;
      ++pos;
    }
    if (digits == 0) return Bad(text, "empty fraction");
  }
  if (pos >= text.size()) return Bad(text, "missing time zone");
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om))
      return Bad(text, "malformed time zone offset");
    if (oh > 23 || om > 59) return Bad(text, "time zone offset out of range");
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Bad(text, "malformed time zone");
  }
  if (pos != text.size()) return Bad(text, "extra text after time");

  // Seconds since the epoch cannot overflow for years 0 to 9999; the
  // nanoseconds a Time holds reach only from 1677 to 2262.
  const std::int64_t secs =
      std::int64_t(sys_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s - offset;
  const auto ns = UnixNanosOf(secs, nanos);
  if (!ns)
    return Bad(text, "time out of range (" + FormatRfc3339(Time::FromUnixNanos(INT64_MIN)) + " to " +
                         FormatRfc3339(Time::FromUnixNanos(INT64_MAX)) + ")");
  return Time{SysTime(nanoseconds(*ns)), offset};
}

std::size_t FormatRfc3339To(char* out, const Time& t, int fractionDigits) {
  char* p = NoZone(out, t, fractionDigits);
  int off = t.offsetSeconds;
  if (off == 0) {
    *p++ = 'Z';
    return std::size_t(p - out);
  }
  *p++ = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  const int offMinutes = off / 60;
  // Hours of a zone have two digits; an offset set by hand may need more.
  const int offHours = offMinutes / 60;
  p = offHours < 100 ? WriteDigits(p, std::uint32_t(offHours), 2) : std::to_chars(p, p + 8, offHours).ptr;
  *p++ = ':';
  p = WriteDigits(p, std::uint32_t(offMinutes % 60), 2);
  return std::size_t(p - out);
}

std::string FormatRfc3339(const Time& t, int fractionDigits) {
  char buf[kRfc3339MaxSize];
  return std::string(buf, FormatRfc3339To(buf, t, fractionDigits));
}

std::string FormatNoZone(const Time& t, int fractionDigits) {
  char buf[kRfc3339MaxSize];
  return std::string(buf, std::size_t(NoZone(buf, t, fractionDigits) - buf));
}

int LocalOffsetAt(SysTime utc) {
  const std::time_t secs = std::time_t(floor<seconds>(utc).time_since_epoch().count());
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return 0;
  return int(tm.tm_gmtoff);
}

namespace {

// Writes v / 10^prec with the trailing zeros of the fraction left out (no dot
// when the fraction is zero), the way Go prints durations.
std::string FracText(std::uint64_t v, int prec, std::uint64_t& whole) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const unsigned digit = unsigned(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), char('0' + digit));
    v /= 10;
  }
  whole = v;
  if (print) frac.insert(frac.begin(), '.');
  return frac;
}

}  // namespace

std::string FormatDuration(nanoseconds d) {
  const bool neg = d.count() < 0;
  std::uint64_t u = neg ? std::uint64_t(0) - std::uint64_t(d.count()) : std::uint64_t(d.count());
  std::string out;
  if (u < 1000000000ull) {
    if (u == 0) return "0s";
    int prec;
    std::string unit;
    if (u < 1000ull) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ull) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::uint64_t whole;
    std::string frac = FracText(u, prec, whole);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::uint64_t whole;
    std::string frac = FracText(u, 9, whole);
    out = std::to_string(whole % 60) + frac + "s";
    whole /= 60;
    if (whole > 0) {
      out = std::to_string(whole % 60) + "m" + out;
      whole /= 60;
      if (whole > 0) out = std::to_string(whole) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace olvaris::utils
