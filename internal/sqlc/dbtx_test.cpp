/*
 * Table tests of the codecs and of ToText: array quoting, timestamptz parsing, TimeArg at the ends
 * of the Time range, RowScanner's first-error rule and the NoRows code. FakeRows serves one row
 * from a vector, with nullopt meaning NULL, and ignores the row index.
 */
#include "internal/sqlc/dbtx.h"

#include <gtest/gtest.h>

#include "internal/sqlc/models.h"

namespace olvaris::sqlc {
namespace {

TEST(SqlcCodec, TextArrayQuotesEveryElement) {
  struct Case {
    std::optional<std::vector<std::string>> in;
    std::optional<std::string> want;
  };
  // The third and fourth cases check that a text NULL, and quotes, braces, commas and backslashes
  // inside an element, all stay inside that element.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::vector<std::string>{}, "{}"},
      {std::vector<std::string>{"a b", "NULL"}, R"({"a b","NULL"})"},
      {std::vector<std::string>{R"(x"},{y)", R"(back\slash)"}, R"({"x\"},{y","back\\slash"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextArrayArg(c.in), c.want);
}

TEST(SqlcCodec, ParseTimestamptz) {
  struct Case {
    const char* in;
    const char* wantUtc;  // nullptr: error
  };
  // The failures: infinity is shorter than 22 characters, the T form lacks the space at index 10,
  // and the last has no offset to find.
  const Case cases[] = {
      {"2026-01-27 12:36:11+00", "2026-01-27T12:36:11Z"},
      {"2026-01-27 12:36:11.123456+00", "2026-01-27T12:36:11.123456Z"},
      {"2026-01-27 14:36:11.5+02", "2026-01-27T12:36:11.5Z"},
      {"2026-01-27 07:06:11-05:30", "2026-01-27T12:36:11Z"},
      {"2026-01-27 12:36:26+00:00:15", "2026-01-27T12:36:11Z"},
      {"infinity", nullptr},
      {"2026-01-27T12:36:11Z", nullptr},
      {"2026-01-27 12:36:11", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseTimestamptz(c.in);
    if (!c.wantUtc) {
      EXPECT_FALSE(t.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(utils::FormatRfc3339(*t), c.wantUtc) << c.in;
  }
}

TEST(SqlcCodec, TimeArgStaysReadableAtTheClockEnds) {
  // The server rounds to microseconds; the value sent must come back as a Time.
  struct Case {
    const char* in;
    const char* sent;
  };
  // The Time range ends at 1677-09-21T00:12:43.145224192Z and 2262-04-11T23:47:16.854775807Z.
  // Values past the last whole microsecond inside that range are sent as that microsecond, with
  // their offset kept, while the first case, well inside the range, goes out with all its digits.
  const Case cases[] = {
      {"2026-01-27T12:36:11.1234567+02:00", "2026-01-27T12:36:11.1234567+02:00"},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145225Z"},
      {"1677-09-21T01:12:43.1452243+01:00", "1677-09-21T01:12:43.145225+01:00"},
      {"1677-09-21T00:12:43.145225Z", "1677-09-21T00:12:43.145225Z"},
      {"2262-04-11T23:47:16.8547754Z", "2262-04-11T23:47:16.854775Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775Z"},
  };
  for (const auto& c : cases) {
    auto t = utils::ParseRfc3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(TimeArg(*t), std::optional<std::string>(c.sent)) << c.in;
  }
}

class FakeRows : public Rows {
 public:
  explicit FakeRows(std::vector<std::optional<std::string>> row) : row_(std::move(row)) {}
  int RowCount() const override { return 1; }
  int ColumnCount() const override { return static_cast<int>(row_.size()); }
  bool IsNull(int, int c) const override { return !row_[c]; }
  std::string_view Text(int, int c) const override { return *row_[c]; }

 private:
  std::vector<std::optional<std::string>> row_;
};

// The columns: 7 reads; the NULL at 1 is nullopt without error; "x" at 2 fails and names its
// column; the NULL at 3 would fail but leaves the first message.
TEST(SqlcCodec, ScannerKeepsFirstError) {
  FakeRows rows({"7", std::nullopt, "x", std::nullopt});
  RowScanner sc(rows, 0);
  EXPECT_EQ(sc.Int(0), 7);
  EXPECT_EQ(sc.OptText(1), std::nullopt);
  EXPECT_FALSE(sc.Err());
  EXPECT_EQ(sc.Int(2), 0);  // not a number
  ASSERT_TRUE(sc.Err());
  const std::string first = sc.Err().message();
  EXPECT_NE(first.find("column 2"), std::string::npos);
  sc.Text(3);  // NULL into a non-null field: first error stays
  EXPECT_EQ(sc.Err().message(), first);
}

TEST(SqlcCodec, NoRowsIsRecognised) {
  EXPECT_TRUE(ErrNoRows().Is(Errc::NoRows));
  EXPECT_EQ(ErrNoRows().message(), "no rows in result set");
  EXPECT_TRUE(utils::Error::Wrap("sync", ErrNoRows()).Is(Errc::NoRows));
  EXPECT_FALSE(utils::Error("no rows in result set").Is(Errc::NoRows));  // a text alone is no code
  EXPECT_FALSE(utils::Error("other").Is(Errc::NoRows));
  EXPECT_FALSE(utils::Error().Is(Errc::NoRows));
}

// Absent values print as <nil>, and texts are written raw, quotes included.
TEST(SqlcModels, ToTextListsFieldsInOrder) {
  CreateCategorizedEventParams p{12, "Theft", std::nullopt};
  EXPECT_EQ(ToText(p), "{12 Theft <nil>}");
  CreateFailedCategorizedEventParams f{3, R"({"A":"Add"})", 3000, 9};
  EXPECT_EQ(ToText(f), R"({3 {"A":"Add"} 3000 9})");
}

}  // namespace
}  // namespace olvaris::sqlc
