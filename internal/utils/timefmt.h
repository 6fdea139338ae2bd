#pragma once
// Times with their UTC offset kept, RFC 3339 text, and duration text.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::utils {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant plus the offset it was written with (seconds east of UTC).
// Nanoseconds in 64 bits: 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z.
struct Time {
  SysTime utc{};
  int offsetSeconds = 0;

  static Time Now();  // current instant, offset 0
  static Time FromUnixNanos(std::int64_t ns, int offsetSeconds = 0);
  std::int64_t UnixNanos() const;
  // The same instant shown with another offset.
  Time In(int offsetSeconds) const;
  // Wall-clock fields at this time's own offset.
  struct Fields {
    int year, month, day, hour, minute, second;
    std::int64_t nanos;  // 0..999999999
  };
  Fields Local() const;

  bool operator==(const Time& o) const { return utc == o.utc; }  // same instant
  auto operator<=>(const Time& o) const { return utc <=> o.utc; }
};

// RFC 3339 with optional fraction ("2026-01-27T12:36:11Z",
// "2026-01-27T12:36:11.5+02:00"); "T" and "Z" also accepted in lower case.
// An instant outside what Time holds (1677-09-21 to 2262-04-11) is refused,
// never wrapped into another date.
Result<Time> ParseRfc3339(std::string_view text);

// RFC 3339 text at the time's own offset; "Z" for offset 0.
// fractionDigits -1: shortest fraction without trailing zeros (as nano form),
// 0: no fraction, 1..9: exactly that many digits.
std::string FormatRfc3339(const Time& t, int fractionDigits = -1);
// The same text written at out, which has room for kRfc3339MaxSize bytes;
// returns its length. Allocates nothing, for writers of many times.
inline constexpr std::size_t kRfc3339MaxSize = 40;  // "2006-01-02T15:04:05.999999999-596523:59"
std::size_t FormatRfc3339To(char* out, const Time& t, int fractionDigits = -1);

// "2006-01-02T15:04:05" plus fraction digits (same rule), no zone, at the
// time's own offset.
std::string FormatNoZone(const Time& t, int fractionDigits = -1);

// The local time-zone offset (seconds east of UTC) at that instant, per TZ.
int LocalOffsetAt(SysTime utc);

// Duration text: "0s", "350ms", "1.5s", "2m3.004s", "1h0m0s", "1.2µs", "800ns".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace olvaris::utils
