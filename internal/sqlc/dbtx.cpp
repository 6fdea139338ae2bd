/*
 * Implements the package's error code, the default RunEach and the PostgreSQL text-format codecs.
 * RowScanner builds on the decoders: each typed read checks through NotNull that no error is kept
 * and that the column exists and is not NULL, then decodes. Fail keeps only the first failure, so
 * a caller can read a whole row and test Err() once.
 */
#include "internal/sqlc/dbtx.h"

#include <charconv>
#include <climits>

#include "internal/utils/strings.h"

namespace olvaris::sqlc {

namespace {
std::string ErrcText(int c) {
  if (Errc(c) == Errc::NoRows) return "no rows in result set";
  return "sqlc error " + std::to_string(c);
}
}  // namespace

std::error_code make_error_code(Errc e) {
  // A function-local static: it is made once, on first use, and shared by every code returned.
  static const utils::CodeCategory category("sqlc", ErrcText);
  return {int(e), category};
}

utils::Error ErrNoRows() { return utils::Error(Errc::NoRows); }

std::vector<utils::Result<std::unique_ptr<Rows>>> DBTX::RunEach(const std::vector<Call>& calls) {
  std::vector<utils::Result<std::unique_ptr<Rows>>> out;
  out.reserve(calls.size());
  for (const auto& c : calls) out.push_back(Run(*c.st, c.args));
  return out;
}

Arg TextArg(std::string_view s) { return std::string(s); }
Arg OptTextArg(const std::optional<std::string>& s) { return s ? Arg(*s) : std::nullopt; }
Arg IntArg(std::int64_t v) { return std::to_string(v); }
Arg OptIntArg(const std::optional<std::int64_t>& v) { return v ? IntArg(*v) : std::nullopt; }
Arg TimeArg(const utils::Time& t) {
  // The server keeps microseconds, rounded to the nearest: within the last
  // microsecond at either end of what a Time holds, that rounding would step
  // outside it and the row would no longer read back.
  constexpr std::int64_t kLowest = INT64_MIN / 1000 * 1000, kHighest = INT64_MAX / 1000 * 1000;
  const std::int64_t ns = t.UnixNanos();
  // Integer division truncates toward zero, so kLowest is INT64_MIN plus 808 and kHighest is
  // INT64_MAX minus 807. Example: INT64_MAX ns (.854775807) is above kHighest and is sent as
  // .854775, keeping the Time's offset.
  if (ns < kLowest || ns > kHighest)
    return utils::FormatRfc3339(utils::Time::FromUnixNanos(ns < kLowest ? kLowest : kHighest, t.offsetSeconds), -1);
  return utils::FormatRfc3339(t, -1);
}
Arg OptTimeArg(const std::optional<utils::Time>& t) { return t ? TimeArg(*t) : std::nullopt; }

// Every element is quoted, so a text NULL or one with spaces, commas or braces stays one element;
// inside quotes only a double quote or backslash needs a backslash. An empty list gives {}.
Arg TextArrayArg(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  std::string out = "{";
  bool first = true;
  for (const auto& s : *list) {
    if (!first) out += ',';
    first = false;
    out += '"';
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

Arg ArrayArg(const Args& elements) {
  std::string out = "{";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ',';
    // Unquoted NULL is what the array reader takes as SQL NULL; a present text "NULL" is quoted
    // and stays text.
    if (!elements[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : *elements[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

utils::Result<std::int64_t> ParseInt64(std::string_view text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: empty text, trailing characters and values outside int64
  // fail.
  if (ec != std::errc() || p != text.data() + text.size()) {
    return utils::Error("cannot read integer " + utils::QuoteGo(text));
  }
  return v;
}

utils::Result<utils::Time> ParseTimestamptz(std::string_view text) {
  auto bad = [&] { return utils::Error("cannot read timestamptz " + utils::QuoteGo(text)); };
  // "YYYY-MM-DD HH:MM:SS[.f]" then the offset "+HH[:MM[:SS]]".
  if (text.size() < 22 || text[10] != ' ') return bad();
  // The minimum of 22 is date and time (19 characters) plus +HH. The sign is searched from index
  // 19, past the seconds, so the date's dashes are skipped; a fraction comes before it.
  std::size_t z = text.find_first_of("+-", 19);
  if (z == std::string_view::npos) return bad();
  std::string rfc(text.substr(0, z));
  rfc[10] = 'T';
  std::string_view off = text.substr(z);
  int seconds = 0;
  if (off.size() == 9 && off[6] == ':') {  // +HH:MM:SS: RFC 3339 cannot carry the seconds
    auto s = ParseInt64(off.substr(7, 2));
    if (!s) return bad();
    seconds = static_cast<int>(*s) * (off[0] == '-' ? -1 : 1);
    off = off.substr(0, 6);
  }
  if (off.size() == 3) {
    rfc += std::string(off) + ":00";
  } else if (off.size() == 6 && off[3] == ':') {
    rfc += std::string(off);
  } else {
    return bad();
  }
  auto t = utils::ParseRfc3339(rfc);
  if (!t) return bad();
  utils::Time out = *t;
  // The RFC 3339 parse used only the hours and minutes of the offset, so removing the seconds
  // gives the instant: 12:36:26+00:00:15 reads as 12:36:26Z and becomes 12:36:11Z, while a
  // negative sign adds them.
  out.utc -= std::chrono::seconds(seconds);
  return out.In(0);
}

bool RowScanner::NotNull(int col) {
  if (err_) return false;
  if (col >= rows_.ColumnCount()) {
    Fail(col, "no such column");
    return false;
  }
  if (rows_.IsNull(row_, col)) {
    Fail(col, "cannot scan NULL into a non-null field");
    return false;
  }
  return true;
}

void RowScanner::Fail(int col, const std::string& why) {
  if (!err_) err_ = utils::Error("can't scan column " + std::to_string(col) + ": " + why);
}

std::int64_t RowScanner::Int(int col) {
  if (!NotNull(col)) return 0;
  auto v = ParseInt64(rows_.Text(row_, col));
  if (!v) {
    Fail(col, v.error().message());
    return 0;
  }
  return *v;
}

// The NULL test runs only when no error is kept and the column exists; otherwise Int records the
// missing column or gives 0, so after an earlier error this returns 0, not nullopt.
std::optional<std::int64_t> RowScanner::OptInt(int col) {
  if (!err_ && col < rows_.ColumnCount() && rows_.IsNull(row_, col)) return std::nullopt;
  return Int(col);
}

std::string RowScanner::Text(int col) {
  if (!NotNull(col)) return {};
  return std::string(rows_.Text(row_, col));
}

std::optional<std::string> RowScanner::OptText(int col) {
  if (!err_ && col < rows_.ColumnCount() && rows_.IsNull(row_, col)) return std::nullopt;
  return Text(col);
}

utils::Time RowScanner::TimeAt(int col) {
  if (!NotNull(col)) return {};
  auto t = ParseTimestamptz(rows_.Text(row_, col));
  if (!t) {
    Fail(col, t.error().message());
    return {};
  }
  return *t;
}

std::optional<utils::Time> RowScanner::OptTimeAt(int col) {
  if (!err_ && col < rows_.ColumnCount() && rows_.IsNull(row_, col)) return std::nullopt;
  return TimeAt(col);
}

}  // namespace olvaris::sqlc
