// The recordings order on a fixture full of ties: every sort column in both
// directions against a reference ordering built here, the same sort values
// as the statements before the recordings indexes, pages that add up to the
// whole, and counts equal to the previous count statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bench/dbview/before_queries.h"
#include "internal/db/testing/fixtures.h"
#include "internal/utils/strings.h"

namespace olvaris::db {
namespace {

using testing::MigratedPgTest;
using testing::T;
using Row = sqlc::GetCadRecordingsRow;
using testing::SortValue;
using Rows = std::vector<Row>;
using Strings = std::vector<std::string>;

const char* const kColumns[] = {"officer",        "dispatchId",   "caseNumber",   "category",
                                "eventStartTime", "eventEndTime", "dispatchTime", "clearanceTime"};

// The sorted table's own key: the dispatch, the categorisation's event, the event.
std::int64_t OwnKey(const Row& r, const std::string& col) {
  if (col == "category") return r.EventID_3;
  if (col == "eventStartTime" || col == "eventEndTime") return r.EventID_2;
  return r.ID;
}

// The documented order: value (nulls last), own key, link id, ascending;
// descending is its exact reverse.
std::vector<std::int64_t> Reference(Rows rows, const std::string& col, bool asc) {
  // Values compare first. When exactly one is missing, `!vb` is true only if b is missing, so a
  // value sorts before NULL. For example, "x" against nullopt puts the "x" row first. Equal values
  // fall back to OwnKey and then to the link id ID_2.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    auto va = SortValue(a, col), vb = SortValue(b, col);
    if (va != vb) {
      if (!va || !vb) return !vb;  // a value before NULL
      return *va < *vb;
    }
    if (OwnKey(a, col) != OwnKey(b, col)) return OwnKey(a, col) < OwnKey(b, col);
    return a.ID_2 < b.ID_2;
  });
  // Reversing the whole list also flips NULL placement and both tiebreakers, so descending puts
  // NULLs first and the higher keys first within ties.
  if (!asc) std::reverse(rows.begin(), rows.end());
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.ID_2);
  return out;
}

// Reduces rows to their link ids so orders can be compared without every other column.
std::vector<std::int64_t> Links(const Rows& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.ID_2);
  return out;
}

class DbRecordingsOrder : public MigratedPgTest {
 protected:
  // On a failed store, the expectation is recorded and -1 is returned, so seeding carries on and
  // the later counts expose the gap.
  std::int64_t Dispatch(const char* number, const char* officer, const char* category, const char* from, const char* to,
                        std::optional<std::string> caseNumber, const char* meta) {
    auto id = client_->StoreDispatch({0, number, T(from), T(to), officer, caseNumber, category, meta});
    EXPECT_TRUE(id.ok());
    return id ? *id : -1;
  }
  // A nullptr start or end leaves that time missing, which is how the fixture produces the NULL
  // sort values the reference places last.
  void Event(std::int64_t id, const char* start, const char* end) {
    std::optional<utils::Time> s, e;
    if (start) s = T(start);
    if (end) e = T(end);
    EXPECT_TRUE(client_->StoreCadEvent({id, s, e, "cam"}).ok());
  }

  // Ties everywhere: officers with several dispatches, equal times and case
  // numbers, categories that differ only in letter case, events shared by
  // dispatches, equal and missing event times, links stored out of order.
  void Seed() override {
    // Two syncs, so categorisations can point at either one. The dereference assumes both stores
    // succeed.
    const auto s1 = *client_->StoreSync(T("2026-01-20T00:00:00Z"));
    const auto s2 = *client_->StoreSync(T("2026-01-21T00:00:00Z"));
    auto d1 = Dispatch("D1", "Ann", "Theft", "2026-01-10T08:00:00Z", "2026-01-10T09:00:00Z", "C-2",
                       R"({"note":"Straße ÄRGER"})");
    auto d2 = Dispatch("D2", "Bob", "theft", "2026-01-10T08:00:00Z", "2026-01-10T09:00:00Z", std::nullopt,
                       R"({"note":"100% sure_thing"})");
    auto d3 =
        Dispatch("D3", "Ann", "Noise", "2026-01-10T10:00:00Z", "2026-01-10T11:00:00Z", "C-2", R"({"note":"LOUD"})");
    auto d4 = Dispatch("D4", "Cid", "THEFT", "2026-01-10T07:00:00Z", "2026-01-10T09:00:00Z", std::nullopt,
                       R"({"note":"back\\slash"})");
    auto d5 = Dispatch("D5", "Bob", "Noise", "2026-01-10T10:00:00Z", "2026-01-10T12:00:00Z", "C-1",
                       R"({"note":"loud music"})");
    auto d6 = Dispatch("D6", "Ann", "Theft", "2026-01-10T06:00:00Z", "2026-01-10T06:30:00Z", "C-3", "{}");
    Event(11, "2026-01-10T08:10:00Z", "2026-01-10T08:20:00Z");
    Event(12, nullptr, "2026-01-10T08:50:00Z");
    Event(13, "2026-01-10T08:10:00Z", nullptr);
    Event(14, "2026-01-10T10:05:00Z", "2026-01-10T10:30:00Z");
    Event(15, "2026-01-10T10:05:00Z", "2026-01-10T10:30:00Z");
    Event(16, "2026-01-10T06:10:00Z", "2026-01-10T06:20:00Z");
    Event(17, nullptr, nullptr);
    // Twelve links, the count asserted later. Event 11 is shared by d1, d2 and d4, and d1 links
    // three events. The storage order matches no sort column, so insertion order cannot pass for a
    // correct sort.
    const std::pair<std::int64_t, std::int64_t> links[] = {{d4, 17}, {d1, 12}, {d2, 11}, {d1, 11}, {d3, 14}, {d5, 15},
                                                           {d6, 16}, {d1, 13}, {d5, 14}, {d2, 13}, {d4, 11}, {d6, 17}};
    for (const auto& [d, e] : links) EXPECT_FALSE(client_->StoreEventDispatch(d, e));
    // The categorisation spellings differ from the dispatch categories only in letter case,
    // producing ties that only the tiebreakers resolve.
    EXPECT_FALSE(client_->StoreCategorizedEvent(11, s1, "theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(12, s1, "Theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(13, s2, "THEFT"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(14, s2, "noise"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(15, s1, "Noise"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(16, s2, "theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(17, s1, "Theft"));
  }

  // Limit 100 exceeds the twelve seeded links, so one call returns everything. OrderBy stays
  // unset, which the first test expects to behave like "dispatchTime" descending.
  static sqlc::GetCadRecordingsParams All() {
    sqlc::GetCadRecordingsParams p;
    p.Limit = 100;
    p.Officer = Strings{};
    return p;
  }

  // A failed query records its message and yields no rows, so the comparisons fail instead of
  // dereferencing an error.
  Rows Get(const sqlc::GetCadRecordingsParams& p) {
    auto r = client_->GetCadRecordings(p);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r ? *r : Rows{};
  }

  // The previous statement on the same data: the link ids and sort values.
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> Before(const sqlc::GetCadRecordingsParams& p,
                                                                          const std::string& col) {
    // The stored previous statement runs on the same pool with arguments built from the same
    // parameters.
    auto rows = client_->pool().Run(bench::kBeforeGetCadRecordings, sqlc::RecordingsArgs(p));
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
    if (!rows) return out;
    // The statement's columns are those of the row record.
    std::map<std::int64_t, Row> byLink;
    // Current rows keyed by link id supply the sort values for the previous statement's rows. A
    // link absent from the current result gets a default-constructed Row through operator[].
    for (const auto& r : Get(All())) byLink[r.ID_2] = r;
    for (int i = 0; i < (*rows)->RowCount(); ++i) {
      // Column 8 of the previous statement holds the link id as text, parsed with stoll.
      const auto link = std::stoll(std::string((*rows)->Text(i, 8)));
      out.emplace_back(link, SortValue(byLink[link], col));
    }
    return out;
  }
};

TEST_F(DbRecordingsOrder, EveryColumnBothWaysFollowsTheReference) {
  const Rows all = Get(All());
  // All twelve seeded links must come back before any order is checked.
  ASSERT_EQ(all.size(), 12u);
  for (const char* col : kColumns) {
    for (bool asc : {true, false}) {
      const std::string name = std::string(col) + (asc ? " ascending" : " descending");
      auto p = All();
      p.OrderBy = col;
      p.SortDirection = asc ? "ascending" : "descending";
      // For each of the sixteen column and direction pairs, the full link sequence must equal the
      // reference order exactly.
      EXPECT_EQ(Links(Get(p)), Reference(all, col, asc)) << name;
    }
  }
  // No sort: "dispatchTime" descending.
  EXPECT_EQ(Links(Get(All())), Reference(all, "dispatchTime", false));
}

TEST_F(DbRecordingsOrder, SameSortValuesAsBefore) {
  for (const char* col : kColumns) {
    for (const char* dir : {"ascending", "descending"}) {
      const std::string name = std::string(col) + " " + dir;
      auto p = All();
      p.OrderBy = col;
      p.SortDirection = dir;
      auto before = Before(p, col);
      auto after = Get(p);
      // Sort values must match position by position. Within a group of equal values the previous
      // statement may order links differently, so links are compared as sorted lists below.
      ASSERT_EQ(after.size(), before.size()) << name;
      std::vector<std::int64_t> beforeLinks, afterLinks = Links(after);
      for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(SortValue(after[i], col), before[i].second) << name << " at " << i;
        beforeLinks.push_back(before[i].first);
      }
      // Sorting both lists checks that the same links appear, regardless of their order inside
      // ties.
      std::sort(beforeLinks.begin(), beforeLinks.end());
      std::sort(afterLinks.begin(), afterLinks.end());
      EXPECT_EQ(afterLinks, beforeLinks) << name;
    }
  }
  // Unknown columns and directions order by the link alone, as before.
  for (auto [col, dir] : {std::pair{"Officer", "ascending"}, std::pair{"officer", "Descending"}}) {
    auto p = All();
    p.OrderBy = col;
    p.SortDirection = dir;
    std::vector<std::int64_t> before;
    for (const auto& [link, v] : Before(p, col)) before.push_back(link);
    EXPECT_EQ(Links(Get(p)), before) << col << " " << dir;
  }
}

// Pages of five at offsets 0, 5 and 10 return 5, 5 and 2 rows. Their concatenation equals the
// single full page only if the order is total and identical on every call.
TEST_F(DbRecordingsOrder, PagesAddUpToTheWhole) {
  for (const char* col : kColumns) {
    for (const char* dir : {"ascending", "descending"}) {
      auto p = All();
      p.OrderBy = col;
      p.SortDirection = dir;
      const auto whole = Links(Get(p));
      std::vector<std::int64_t> paged;
      p.Limit = 5;
      for (p.Offset = 0; p.Offset < 15; p.Offset += 5) {
        auto page = Links(Get(p));
        paged.insert(paged.end(), page.begin(), page.end());
      }
      EXPECT_EQ(paged, whole) << col << " " << dir;
    }
  }
}

TEST_F(DbRecordingsOrder, CountsAsBefore) {
  // The searches mix plain words, letter-case and ß variants, the LIKE wildcards % and _, and
  // backslash-escaped forms, and pair them with the absent search.
  const std::optional<std::string> searches[] = {std::nullopt, "theft",    "ärger", "ÄRGER",  "strasse",
                                                 "STRASSE",    "%",        "_",     "100\\%", "e_t",
                                                 "sure\\_",    "back\\\\", "LOUD",  "x"};
  // An empty list, one officer, two officers and an absent list are each checked against the
  // previous count.
  const std::optional<Strings> officers[] = {Strings{}, Strings{"Ann"}, Strings{"Bob", "Cid"}, std::nullopt};
  for (const auto& q : searches) {
    for (const auto& o : officers) {
      // The window runs from 09:00 to 10:00, crossing the seeded dispatch times.
      for (bool window : {false, true}) {
        sqlc::GetNumberOfCadRecordingsParams p{std::nullopt, std::nullopt, o, q};
        if (window) {
          p.StartTime = T("2026-01-10T09:00:00Z");
          p.EndTime = T("2026-01-10T10:00:00Z");
        }
        const std::string name =
            q.value_or("<none>") + " / " + (o ? utils::Join(*o, ",") : "<absent>") + (window ? " / window" : "");
        auto before = client_->pool().Run(bench::kBeforeGetNumberOfCadRecordings, sqlc::RecordingsCountArgs(p));
        ASSERT_TRUE(before.ok()) << name << ": " << before.error().message();
        auto after = client_->GetCadRecordingsCount(p);
        ASSERT_TRUE(after.ok()) << name << ": " << after.error().message();
        // The previous statement returns its count as text in row 0, column 0, so the new count is
        // formatted before comparing.
        EXPECT_EQ(std::to_string(*after), std::string((*before)->Text(0, 0))) << name;
        // The page shows the rows the count counts.
        auto page = All();
        page.StartTime = p.StartTime;
        page.EndTime = p.EndTime;
        page.Officer = p.Officer;
        page.SearchQuery = p.SearchQuery;
        // With the same filters and limit 100, the page length must equal the count, which holds
        // here because at most twelve rows exist.
        EXPECT_EQ(static_cast<std::int64_t>(Get(page).size()), *after) << name;
      }
    }
  }
}

}  // namespace
}  // namespace olvaris::db
