/*
 * Checks RFC 3339 parsing and formatting of Time, the local offset lookup and duration text.
 * Parsed cases must keep their offset and print back as the expected text. Instants at the ends of
 * the 64-bit nanosecond range must be read or refused, never wrapped. The formatter is compared
 * with a reference built on std::chrono's calendar over leap days, zone edges, daylight-saving
 * changes and 50000 random instants. Tests that change TZ restore it afterwards.
 */
#include "internal/utils/timefmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace olvaris::utils;
using namespace std::chrono;

TEST(Rfc3339, ParseKeepsOffsetAndRoundTrips) {
  struct Case {
    const char* in;
    std::int64_t unixSeconds;
    std::int64_t nanos;
    int offset;
    const char* out;
  };
  // 12:36:11+02:00 is 10:36:11Z, so the second case's seconds are 7200 below the first's. The last
  // case has ten fraction digits, and the tenth is dropped rather than rounded.
  const Case cases[] = {
      {"2026-01-27T12:36:11Z", 1769517371, 0, 0, "2026-01-27T12:36:11Z"},
      {"2026-01-27T12:36:11.5+02:00", 1769510171, 500000000, 7200, "2026-01-27T12:36:11.5+02:00"},
      {"2026-01-27t12:36:11.042z", 1769517371, 42000000, 0, "2026-01-27T12:36:11.042Z"},
      {"1970-01-01T00:00:00-05:30", 19800, 0, -19800, "1970-01-01T00:00:00-05:30"},
      {"2024-02-29T23:59:59.123456789Z", 1709251199, 123456789, 0, "2024-02-29T23:59:59.123456789Z"},
      {"2024-02-29T23:59:59.1234567891Z", 1709251199, 123456789, 0, "2024-02-29T23:59:59.123456789Z"},
  };
  for (const auto& c : cases) {
    auto r = ParseRfc3339(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    // Whole seconds times 10^9 plus the fraction, e.g. 1769510171 * 10^9 + 500000000.
    EXPECT_EQ(r->UnixNanos(), c.unixSeconds * 1000000000 + c.nanos) << c.in;
    EXPECT_EQ(r->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(FormatRfc3339(*r), c.out) << c.in;
  }
}

TEST(Rfc3339, ParseRejectsMalformed) {
  // Each is refused for its own reason: no zone, month 13, February 30, hour 24, minute or second
  // 60, a space for T, an empty fraction, an offset without a colon, offset hour 24, trailing
  // text, a letter in the year.
  for (const char* in :
       {"", "2026-01-27", "2026-01-27T12:36:11", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-01-27T24:00:00Z",
        "2026-01-27T12:60:00Z", "2026-01-27T12:00:60Z", "2026-01-27 12:36:11Z", "2026-01-27T12:36:11.Z",
        "2026-01-27T12:36:11+0200", "2026-01-27T12:36:11+24:00", "2026-01-27T12:36:11Zjunk", "20x6-01-27T12:36:11Z"}) {
    EXPECT_FALSE(ParseRfc3339(in).ok()) << in;
  }
}

TEST(Rfc3339, EdgeYearsAreReadOrRefusedNeverWrapped) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // 0001-01-01T00:30+01:00 is 0000-12-31T23:30Z. The two 1677-09-21T00:12:43 cases sit one
  // nanosecond apart, on each side of the first instant.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", nullptr},
      {"0001-01-01T00:30:00+01:00", nullptr},
      {"1000-06-15T12:00:00Z", nullptr},
      {"1677-09-21T00:12:43.145224191Z", nullptr},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"1677-09-21T01:12:44+01:00", "1677-09-21T01:12:44+01:00"},
      {"1677-09-20T23:59:59-23:59", "1677-09-20T23:59:59-23:59"},  // the local date is before the first instant
      {"1900-01-01T00:00:00Z", "1900-01-01T00:00:00Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-12T23:00:00+23:59", "2262-04-12T23:00:00+23:59"},  // the local date is after the last instant
      {"2262-04-11T23:47:16.854775808Z", nullptr},
      {"2262-04-11T23:47:17Z", nullptr},
      {"2924-03-05T16:00:00Z", nullptr},
      {"9999-12-31T23:59:59.999999999-23:59", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseRfc3339(c.in);
    if (!c.out) {
      // The message must name the range, so the refusal comes from the range check and not from
      // the syntax checks.
      ASSERT_FALSE(r.ok()) << c.in << " read as " << FormatRfc3339(*r);
      EXPECT_NE(r.error().message().find("time out of range"), std::string::npos) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(FormatRfc3339(*r), c.out);
    // The UTC form of each accepted time must parse back to the same text, even at the extreme
    // instants.
    EXPECT_EQ(FormatRfc3339(r->In(0)), FormatRfc3339(*ParseRfc3339(FormatRfc3339(r->In(0))))) << c.in;
  }
  // The extreme instants shown with the widest offsets.
  EXPECT_EQ(FormatRfc3339(Time::FromUnixNanos(INT64_MAX, 23 * 3600 + 59 * 60)), "2262-04-12T23:46:16.854775807+23:59");
  // 00:12:43.145224192 minus 23:59 falls on the previous day at 00:13:43.
  EXPECT_EQ(FormatRfc3339(Time::FromUnixNanos(INT64_MIN, -(23 * 3600 + 59 * 60))),
            "1677-09-20T00:13:43.145224192-23:59");
}

TEST(Rfc3339, FormatFractionDigitsAndOffsets) {
  // 2026-01-27T12:36:11.042Z.
  const Time t = Time::FromUnixNanos(1769517371042000000, 0);
  EXPECT_EQ(FormatRfc3339(t, 0), "2026-01-27T12:36:11Z");
  EXPECT_EQ(FormatRfc3339(t, 3), "2026-01-27T12:36:11.042Z");
  // More digits than the value needs are padded with zeros.
  EXPECT_EQ(FormatRfc3339(t, 7), "2026-01-27T12:36:11.0420000Z");
  EXPECT_EQ(FormatRfc3339(t.In(-3600 * 5)), "2026-01-27T07:36:11.042-05:00");
  EXPECT_EQ(FormatNoZone(t, 7), "2026-01-27T12:36:11.0420000");
  EXPECT_EQ(FormatNoZone(t.In(3600), 0), "2026-01-27T13:36:11");
  // Before the epoch the fields still count forward within the second.
  EXPECT_EQ(FormatRfc3339(Time::FromUnixNanos(-1)), "1969-12-31T23:59:59.999999999Z");
  // Equality compares instants only, so another offset still compares equal.
  EXPECT_TRUE(t.In(3600) == t);
}

TEST(Rfc3339, FormatEdgeCasesIntoBufferAndText) {
  struct Case {
    std::int64_t unixNanos;
    int offset;
    int fractionDigits;
    const char* want;
  };
  const std::int64_t t = 1769517371000000000;  // 2026-01-27T12:36:11Z
  // With 3600 + 59 the clock moves 3659 seconds, from 12:36:11 to 13:37:10, but only whole minutes
  // of the offset print. With -59 the sign stays while the minutes truncate to zero. 100 hours
  // moves the date four days and four hours ahead.
  const Case cases[] = {
      {t, 0, -1, "2026-01-27T12:36:11Z"},
      {t + 1, 0, -1, "2026-01-27T12:36:11.000000001Z"},
      {t + 100000000, 0, -1, "2026-01-27T12:36:11.1Z"},
      {t + 120000000, 0, -1, "2026-01-27T12:36:11.12Z"},
      {t + 999999999, 0, -1, "2026-01-27T12:36:11.999999999Z"},
      {t + 999999999, 0, 2, "2026-01-27T12:36:11.99Z"},  // cut, never rounded
      {t + 5, 0, 12, "2026-01-27T12:36:11.000000005Z"},
      {t + 5, 0, 0, "2026-01-27T12:36:11Z"},
      {t, 3600 + 30 * 60, -1, "2026-01-27T14:06:11+01:30"},
      {t, -(9 * 3600 + 30 * 60), -1, "2026-01-27T03:06:11-09:30"},
      {t, 3600 + 59, -1, "2026-01-27T13:37:10+01:00"},  // seconds of an offset are not shown
      {t, -59, -1, "2026-01-27T12:35:12-00:00"},
      {t, 100 * 3600, 0, "2026-01-31T16:36:11+100:00"},  // an hour count no zone has, in full
      {0, 0, -1, "1970-01-01T00:00:00Z"},
      {-1000000000, 0, 3, "1969-12-31T23:59:59.000Z"},
      {951782400000000000, 0, -1, "2000-02-29T00:00:00Z"},
      {INT64_MAX, -(23 * 3600 + 59 * 60), -1, "2262-04-10T23:48:16.854775807-23:59"},
  };
  for (const auto& c : cases) {
    const Time tm = Time::FromUnixNanos(c.unixNanos, c.offset);
    EXPECT_EQ(FormatRfc3339(tm, c.fractionDigits), c.want) << c.unixNanos << " " << c.offset;
    char buf[kRfc3339MaxSize + 1];
    // A marker one byte past kRfc3339MaxSize must survive, so the writer never goes beyond that
    // size.
    buf[kRfc3339MaxSize] = '#';
    const std::size_t n = FormatRfc3339To(buf, tm, c.fractionDigits);
    EXPECT_EQ(std::string(buf, n), c.want);
    EXPECT_EQ(buf[kRfc3339MaxSize], '#');
  }
  // The longest text there is fits the buffer.
  char buf[kRfc3339MaxSize];
  // Offset -INT32_MAX seconds is 596523 whole hours, six hour digits, and with nine fraction
  // digits this gives the widest text.
  EXPECT_LE(FormatRfc3339To(buf, Time::FromUnixNanos(INT64_MAX, -INT32_MAX), 9), kRfc3339MaxSize);
}

// The text as std::chrono's calendar gives its fields: the formatter
// before it did the calendar arithmetic itself.
std::string ChronoFormat(const Time& t, int fractionDigits) {
  const std::int64_t count = t.UnixNanos();
  std::int64_t secs = count / 1000000000, nanos = count % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  // Local seconds are the UTC seconds plus the offset. floor<days> yields the right date before
  // 1970 as well.
  const sys_seconds local = sys_seconds(seconds(secs)) + seconds(t.offsetSeconds);
  const sys_days day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(local - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out = buf;
  // Nine fraction digits, then trimmed of zeros or cut like the formatter's.
  std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nanos));
  std::string frac = buf;
  if (fractionDigits < 0) {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  } else {
    frac.resize(std::size_t(std::min(fractionDigits, 9)));
  }
  if (!frac.empty()) out += "." + frac;
  if (t.offsetSeconds == 0) return out + "Z";
  // Whole minutes of the offset, truncated toward zero, as the formatter shows them.
  const int off = std::abs(t.offsetSeconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', off / 60, off % 60);
  return out + buf;
}

TEST(Rfc3339, FormatMatchesTheChronoCalendarAcrossZonesAndLeapDays) {
  const std::int64_t s = 1000000000;
  // The local date of each case must follow the offset across days, years and leap days.
  std::vector<std::pair<std::int64_t, int>> at = {
      {951782400 * s, 0},                        // 2000-02-29, a leap day of a fourth century
      {951868799 * s + 999999999, 0},            // its last nanosecond
      {4107542399 * s, 0},                       // 2100-02-28T23:59:59, no leap day that century
      {4107542400 * s, 0},                       // 2100-03-01
      {-2203891200 * s, 0},                      // 1900-03-01
      {1709164800 * s + 42000000, 3600},         // 2024-02-29 at +01:00
      {4007663999 * s, 0},                       // 2096-12-31T23:59:59, day 366
      {1767223800 * s, 3600},                    // 2025-12-31T23:30Z is already 2026 at +01:00
      {1767227400 * s, -3600},                   // 2026-01-01T00:30Z is still 2025 at -01:00
      {1767227400 * s, -(23 * 3600 + 59 * 60)},  // a day back by the largest zone
      {1767223800 * s, 23 * 3600 + 59 * 60},     // and forward
      {1767227400 * s, 5 * 3600 + 45 * 60},      // a zone of quarter hours
      {1767227400 * s, -(3 * 3600 + 30 * 60)},   // and of half hours west
      {INT64_MIN, 0},
      {INT64_MIN, -(23 * 3600 + 59 * 60)},
      {INT64_MAX, 23 * 3600 + 59 * 60},
      {-1, 0},
      {-s, -1},
  };
  // Around the changes of daylight saving time, at the offset the zone has.
  const char* old = getenv("TZ");
  // TZ is saved so that the test leaves the process's zone as it found it.
  const std::string saved = old ? old : "";
  const std::pair<const char*, std::int64_t> changes[] = {
      {"Europe/Berlin", 1774746000},        // 2026-03-29T01:00Z
      {"Europe/Berlin", 1792890000},        // 2026-10-25T01:00Z
      {"America/New_York", 1772953200},     // 2026-03-08T07:00Z
      {"America/New_York", 1793512800},     // 2026-11-01T06:00Z
      {"Australia/Lord_Howe", 1775314800},  // 2026-04-04T15:00Z, half an hour back
      {"Pacific/Chatham", 1775311200},      // 2026-04-04T14:00Z
  };
  for (const auto& [zone, change] : changes) {
    setenv("TZ", zone, 1);
    tzset();
    // From an hour before to an hour after each change, 7 ms past the second, each at the offset
    // the zone has then, so both sides of the shift are covered.
    for (std::int64_t d : {-3601, -1, 0, 1, 1799, 3600}) {
      const SysTime u{nanoseconds((change + d) * s + 7000000)};
      at.emplace_back((change + d) * s + 7000000, LocalOffsetAt(u));
    }
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // And instants and offsets drawn over the whole range.
  std::mt19937_64 rng(32);
  for (int i = 0; i < 50000; ++i) {
    auto ns = std::int64_t(rng());
    if (i % 3 == 0) ns -= ns % s;              // whole seconds
    if (i % 3 == 1) ns -= ns % 1000000;        // milliseconds
    // Only odd i with i % 3 == 2, so half of that third is cut to microseconds and the rest keep
    // nanoseconds.
    if (i % 3 == 2 && i % 2) ns -= ns % 1000;  // microseconds
    // Offsets from -86400 to 86399 seconds, wider than any zone and with odd seconds.
    at.emplace_back(ns, int(rng() % (2 * 86400)) - 86400);
  }
  for (const auto& [ns, offset] : at) {
    const Time t = Time::FromUnixNanos(ns, offset);
    // 10 digits must come out as 9.
    for (int digits : {-1, 0, 3, 9, 10}) {
      ASSERT_EQ(FormatRfc3339(t, digits), ChronoFormat(t, digits)) << ns << " " << offset << " " << digits;
      const std::string text = ChronoFormat(t, digits);
      // The zone starts with Z, + or - after the 19 characters of date and time; the search starts
      // there because the date holds dashes.
      ASSERT_EQ(FormatNoZone(t, digits), text.substr(0, text.find_first_of("Z+-", 19))) << ns << " " << offset;
    }
  }
}

TEST(Rfc3339, LocalOffsetFollowsTz) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalOffsetAt(SysTime{}), 0);
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // Asia/Kolkata is five and a half hours east, 19800 seconds.
  EXPECT_EQ(LocalOffsetAt(Time::FromUnixNanos(1769517371000000000).utc), 19800);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Duration, GoText) {
  struct Case {
    std::int64_t ns;
    const char* want;
  };
  // Below one second the unit is ns, µs (two bytes in UTF-8) or ms. From one second on, the text
  // is hours, minutes and seconds, and 1h keeps its 0m0s.
  const Case cases[] = {
      {0, "0s"},
      {800, "800ns"},
      {1200, "1.2\xC2\xB5s"},
      {350000000, "350ms"},
      {1500000, "1.5ms"},
      {1500000000, "1.5s"},
      {123004000000, "2m3.004s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {-1500000000, "-1.5s"},
      {1000000000, "1s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}
