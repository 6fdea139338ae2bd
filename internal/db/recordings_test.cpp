// The recordings view: filters, joins, sorting, paging and the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "internal/db/testing/fixtures.h"
#include "internal/utils/strings.h"

namespace olvaris::db {
namespace {

using testing::MigratedPgTest;
using testing::QueryOne;
using testing::T;
using Key = std::pair<std::string, std::int64_t>;  // dispatch number, event id
using Strings = std::vector<std::string>;

// Seed stores seven dispatches, seven events, their links and their categorisations. Exactly the
// six dispatch/event pairs in all_ end up visible, and each test reads them back through
// GetCadRecordings with its own params.
class DbRecordings : public MigratedPgTest {
 protected:
  // Returns the id the store gives back, or -1 after an expectation has already failed. A failed
  // store then shows as a test failure, not as a crash on an empty result.
  std::int64_t AddDispatch(const char* number, const char* officer, const char* category, const char* from,
                           const char* to, std::optional<std::string> caseNumber, const char* meta) {
    auto id = client_->StoreDispatch({0, number, T(from), T(to), officer, caseNumber, category, meta});
    EXPECT_TRUE(id.ok());
    return id ? *id : -1;
  }
  // The camera id is derived from the event id, so event 101 gets "cam-101", which
  // RowCarriesEveryColumn checks.
  void AddEvent(std::int64_t id, std::optional<utils::Time> start, std::optional<utils::Time> end) {
    EXPECT_TRUE(client_->StoreCadEvent({id, start, end, "cam-" + std::to_string(id)}).ok());
  }

  void Seed() override {
    // s1_ gets the earlier file time. RowCarriesEveryColumn reads it back through event 101's
    // categorisation.
    s1_ = *client_->StoreSync(T("2026-01-20T00:00:00Z"));
    s2_ = *client_->StoreSync(T("2026-01-21T00:00:00Z"));
    auto d1 = AddDispatch("D1", "Ann", "Theft", "2026-01-10T08:00:00Z", "2026-01-10T09:00:00Z", "C-3",
                          R"({"note":"Stolen BIKE 50%"})");
    auto d2 = AddDispatch("D2", "Bob", "noise", "2026-01-10T10:00:00Z", "2026-01-10T11:00:00Z", std::nullopt,
                          R"({"note":"loud_music"})");
    auto d3 = AddDispatch("D3", "Ann", "Assault", "2026-01-11T08:00:00Z", "2026-01-11T08:30:00Z", "C-1",
                          R"({"note":"fight"})");
    auto d4 = AddDispatch("D4", "Cid", "THEFT", "2026-01-12T12:00:00Z", "2026-01-12T13:00:00Z", "C-2",
                          R"({"note":"shop lifting"})");
    // No complete combination: no links; a categorisation in another
    // category; a categorisation without a sync id.
    AddDispatch("D5", "Bob", "Theft", "2026-01-13T09:00:00Z", "2026-01-13T10:00:00Z", std::nullopt, "{}");
    // D6 is linked and categorised, but as "Theft" against its own "Alarm", so it stays out of the
    // view.
    auto d6 = AddDispatch("D6", "Ann", "Alarm", "2026-01-14T09:00:00Z", "2026-01-14T10:00:00Z", std::nullopt, "{}");
    // D7's only categorisation is stored without a sync id, which keeps it hidden until
    // LaterSyncIdMakesRecordingVisible stores one.
    auto d7 = AddDispatch("D7", "Cid", "Fraud", "2026-01-15T09:00:00Z", "2026-01-15T10:00:00Z", std::nullopt, "{}");

    AddEvent(101, T("2026-01-10T08:10:00Z"), T("2026-01-10T08:20:00Z"));
    // Event 102 is the only event without a start time, which NullsPlacement relies on.
    AddEvent(102, std::nullopt, T("2026-01-10T08:50:00Z"));
    AddEvent(201, T("2026-01-10T10:05:00Z"), T("2026-01-10T10:30:00Z"));
    // Event 301 is the only event without an end time, so eventEndTime sorting meets a NULL.
    AddEvent(301, T("2026-01-11T08:05:00Z"), std::nullopt);
    AddEvent(401, T("2026-01-12T12:10:00Z"), T("2026-01-12T12:20:00Z"));
    AddEvent(601, T("2026-01-14T09:10:00Z"), T("2026-01-14T09:20:00Z"));
    AddEvent(701, T("2026-01-15T09:10:00Z"), T("2026-01-15T09:20:00Z"));
    // Links stored in an order that differs from the dispatch order.
    EXPECT_FALSE(client_->StoreEventDispatch(d4, 401));
    EXPECT_FALSE(client_->StoreEventDispatch(d1, 102));
    EXPECT_FALSE(client_->StoreEventDispatch(d1, 101));
    EXPECT_FALSE(client_->StoreEventDispatch(d2, 201));
    EXPECT_FALSE(client_->StoreEventDispatch(d3, 301));
    // Event 101 is linked to both D1 and D4, so one event shows under two dispatches. Its "theft"
    // categorisation matches both "Theft" and "THEFT", because categories are compared without
    // regard to letter case.
    EXPECT_FALSE(client_->StoreEventDispatch(d4, 101));
    EXPECT_FALSE(client_->StoreEventDispatch(d6, 601));
    EXPECT_FALSE(client_->StoreEventDispatch(d7, 701));
    EXPECT_FALSE(client_->StoreCategorizedEvent(101, s1_, "theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(102, s1_, "Theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(201, s2_, "Noise"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(301, s2_, "assault"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(401, s2_, "Theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(601, s2_, "Theft"));
    EXPECT_FALSE(client_->StoreCategorizedEvent(701, std::nullopt, "Fraud"));
  }

  // Limit 100 is above the six visible rows. Officer is set to an empty list because an empty list
  // selects every officer, while an absent list selects none.
  static sqlc::GetCadRecordingsParams All() {
    sqlc::GetCadRecordingsParams p;
    p.Limit = 100;
    p.Officer = Strings{};
    return p;
  }
  // The count takes only the filters, with no order or paging. It must therefore equal the row
  // count of an unpaged read with the same filters.
  static sqlc::GetNumberOfCadRecordingsParams CountOf(const sqlc::GetCadRecordingsParams& p) {
    return {p.StartTime, p.EndTime, p.Officer, p.SearchQuery};
  }

  // On error the read fails the test and gives an empty vector, so later checks report a mismatch
  // rather than crash.
  std::vector<sqlc::GetCadRecordingsRow> Rows(const sqlc::GetCadRecordingsParams& p) {
    auto r = client_->GetCadRecordings(p);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r ? *r : std::vector<sqlc::GetCadRecordingsRow>{};
  }
  // A set drops duplicates and order, so callers also compare row counts to catch a pair returned
  // twice.
  static std::set<Key> Keys(const std::vector<sqlc::GetCadRecordingsRow>& rows) {
    std::set<Key> out;
    for (const auto& r : rows) out.insert({r.DispatchNumber, r.EventID});
    return out;
  }

  // D5 has no links, D6's event is categorised under another category, and D7's categorisation has
  // no sync id. Each is missing one part of the join, so none of them shows.
  const std::set<Key> all_{{"D1", 101}, {"D1", 102}, {"D2", 201}, {"D3", 301}, {"D4", 401}, {"D4", 101}};
  std::int64_t s1_ = 0, s2_ = 0;
};

TEST_F(DbRecordings, RowCarriesEveryColumn) {
  auto p = All();
  // Only D1's metadata holds "bike", which gives its two events. The row for event 101 is then
  // picked whichever order they come in.
  p.SearchQuery = "bike";
  auto rows = Rows(p);
  ASSERT_EQ(rows.size(), 2u);
  const auto& r = rows[0].EventID == 101 ? rows[0] : rows[1];
  EXPECT_EQ(r.DispatchNumber, "D1");
  EXPECT_EQ(r.ID, r.DispatchID);
  EXPECT_EQ(utils::FormatRfc3339(r.DispatchTime), "2026-01-10T08:00:00Z");
  EXPECT_EQ(utils::FormatRfc3339(r.ClearanceTime), "2026-01-10T09:00:00Z");
  EXPECT_EQ(r.Officer, "Ann");
  EXPECT_EQ(r.CaseNumber, "C-3");
  EXPECT_EQ(r.Category, "Theft");
  EXPECT_EQ(r.MetaData, R"({"note":"Stolen BIKE 50%"})");
  // The numbered columns come from the joined rows. ID_2 is the link, EventID_2 the event,
  // EventID_3 and Category_2 the categorisation, and SyncID, ID_3 and FileUpdatedTime the sync.
  EXPECT_GT(r.ID_2, 0);
  EXPECT_EQ(r.EventID_2, 101);
  ASSERT_TRUE(r.StartTime && r.EndTime);
  EXPECT_EQ(utils::FormatRfc3339(*r.StartTime), "2026-01-10T08:10:00Z");
  EXPECT_EQ(r.CameraID, "cam-101");
  EXPECT_EQ(r.EventID_3, 101);
  EXPECT_EQ(r.Category_2, "theft");
  EXPECT_EQ(r.SyncID, s1_);
  EXPECT_EQ(r.ID_3, s1_);
  EXPECT_EQ(utils::FormatRfc3339(r.FileUpdatedTime), "2026-01-20T00:00:00Z");
}

TEST_F(DbRecordings, FiltersAndCount) {
  struct Case {
    const char* name;
    std::function<void(sqlc::GetCadRecordingsParams&)> set;
    std::set<Key> want;
  };
  // A time window keeps dispatches that overlap it: cleared at or after StartTime and dispatched
  // at or before EndTime. For example, 09:31+01:00 is 08:31Z, just after D3's 08:30 clearance,
  // which leaves only D4. Search is a case-insensitive pattern in which % and _ are wildcards and
  // a backslash makes them literal. So "d\_m" matches only "loud_music".
  const Case cases[] = {
      {"empty officer list: everything", [](auto&) {}, all_},
      {"absent officer list: nothing", [](auto& p) { p.Officer.reset(); }, {}},
      {"one officer", [](auto& p) { p.Officer = Strings{"Ann"}; }, {{"D1", 101}, {"D1", 102}, {"D3", 301}}},
      {"officer is exact",
       [](auto& p) {
         // Officer names must match exactly: lower case and a trailing blank each miss "Ann".
         p.Officer = Strings{"ann", "Ann "};
       },
       {}},
      {"two officers",
       [](auto& p) {
         // A list selects rows of any officer it holds.
         p.Officer = Strings{"Bob", "Cid"};
       },
       {{"D2", 201}, {"D4", 401}, {"D4", 101}}},
      {"window bounds included",
       [](auto& p) {
         p.StartTime = T("2026-01-10T11:00:00Z");  // D2's clearance
         p.EndTime = T("2026-01-11T08:00:00Z");    // D3's dispatch
       },
       {{"D2", 201}, {"D3", 301}}},
      {"start only", [](auto& p) { p.StartTime = T("2026-01-11T09:31:00+01:00"); }, {{"D4", 401}, {"D4", 101}}},
      {"end only", [](auto& p) { p.EndTime = T("2026-01-10T09:59:59Z"); }, {{"D1", 101}, {"D1", 102}}},
      {"search ignores case", [](auto& p) { p.SearchQuery = "bIkE"; }, {{"D1", 101}, {"D1", 102}}},
      {"search percent matches all", [](auto& p) { p.SearchQuery = "%"; }, all_},
      {"search underscore matches all", [](auto& p) { p.SearchQuery = "_"; }, all_},
      {"search escaped percent", [](auto& p) { p.SearchQuery = "50\\%"; }, {{"D1", 101}, {"D1", 102}}},
      {"search escaped underscore", [](auto& p) { p.SearchQuery = "d\\_m"; }, {{"D2", 201}}},
      {"search underscore wildcard", [](auto& p) { p.SearchQuery = "shop_lift"; }, {{"D4", 401}, {"D4", 101}}},
      {"search no match", [](auto& p) { p.SearchQuery = "burglary"; }, {}},
      {"hostile search", [](auto& p) { p.SearchQuery = "x'); DROP TABLE cad.dispatches; --"; }, {}},
      {"filters combine",
       [](auto& p) {
         // D1 drops out because it cleared at 09:00 on the 10th, before the start. D3's "fight"
         // and D4's "shop lifting" each hold an "i", and both officers are listed.
         p.Officer = Strings{"Ann", "Cid"};
         p.SearchQuery = "i";
         p.StartTime = T("2026-01-11T00:00:00Z");
       },
       {{"D3", 301}, {"D4", 401}, {"D4", 101}}},
  };
  for (const auto& c : cases) {
    // Each case starts from All(), so cases don't leak settings into one another.
    auto p = All();
    c.set(p);
    auto rows = Rows(p);
    EXPECT_EQ(Keys(rows), c.want) << c.name;
    // Equal sizes show that no pair was returned twice.
    EXPECT_EQ(rows.size(), c.want.size()) << c.name;
    auto n = client_->GetCadRecordingsCount(CountOf(p));
    ASSERT_TRUE(n.ok()) << c.name << ": " << n.error().message();
    EXPECT_EQ(*n, static_cast<std::int64_t>(c.want.size())) << c.name;
  }
  // The dispatch table still holds seven rows after every search, including the one shaped like
  // SQL. That search text only acted as a pattern.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.dispatches"), "7");
}

// The tie-break of a column: the sorted table's own key, then the link id.
std::pair<std::int64_t, std::int64_t> TieKey(const sqlc::GetCadRecordingsRow& r, const std::string& col) {
  // Category ties fall back to the categorisation's event id, event-time ties to the event id, and
  // all other columns to the dispatch id. The link id decides last.
  if (col == "category") return {r.EventID_3, r.ID_2};
  if (col == "eventStartTime" || col == "eventEndTime") return {r.EventID_2, r.ID_2};
  return {r.ID, r.ID_2};
}

TEST_F(DbRecordings, EachColumnSortsBothWays) {
  const char* columns[] = {"officer",        "dispatchId",   "caseNumber",   "category",
                           "eventStartTime", "eventEndTime", "dispatchTime", "clearanceTime"};
  // Each of the eight column ids is checked in both directions against all six rows.
  for (const char* col : columns) {
    for (const char* dir : {"ascending", "descending"}) {
      auto p = All();
      p.OrderBy = col;
      p.SortDirection = dir;
      auto rows = Rows(p);
      ASSERT_EQ(Keys(rows), all_) << col << " " << dir;
      const bool asc = std::string(dir) == "ascending";
      for (std::size_t i = 1; i < rows.size(); ++i) {
        // Times come back as fixed-width UTC text with nine fractional digits, so string order
        // equals time order.
        auto a = testing::SortValue(rows[i - 1], col);
        auto b = testing::SortValue(rows[i], col);
        bool inOrder;
        if (a == b) {
          // Ties by the sorted row's own key, then the link, both in the
          // sort's direction.
          const auto ka = TieKey(rows[i - 1], col), kb = TieKey(rows[i], col);
          // For example, sorting by officer ascending, D1/101 and D1/102 share "Ann" and the same
          // dispatch id, so their link ids must rise.
          inOrder = asc ? ka < kb : ka > kb;
        } else if (!a || !b) {
          // Case numbers: ascending, non-NULL then NULL is in order; descending, D2's NULL must
          // come before any value.
          inOrder = asc ? !b : !a;  // nulls last ascending, first descending
        } else {
          inOrder = asc ? *a < *b : *a > *b;
        }
        EXPECT_TRUE(inOrder) << col << " " << dir << " at row " << i << ": " << a.value_or("NULL") << " then "
                             << b.value_or("NULL");
      }
    }
  }
}

TEST_F(DbRecordings, NullsPlacement) {
  auto p = All();
  // D2 is the only visible row without a case number.
  p.OrderBy = "caseNumber";
  p.SortDirection = "descending";
  auto rows = Rows(p);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().DispatchNumber, "D2");  // the only one without a case number
  p.SortDirection = "ascending";
  rows = Rows(p);
  EXPECT_EQ(rows.back().DispatchNumber, "D2");
  // The direction is still ascending here, so event 102, the only one without a start time, must
  // come last.
  p.OrderBy = "eventStartTime";
  rows = Rows(p);
  EXPECT_EQ(rows.back().EventID, 102);
  p.SortDirection = "descending";
  rows = Rows(p);
  EXPECT_EQ(rows.front().EventID, 102);
}

// Either orderBy or direction left absent gives newest dispatch first. Both given but either one
// not an exact known value leaves only the link id ordering the rows.
TEST_F(DbRecordings, DefaultAndUnknownSorts) {
  struct Case {
    std::optional<std::string> orderBy, direction;
    bool newestFirst;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "ascending", true},
      {"officer", std::nullopt, true},
      {"officer", "Ascending", false},
      {"Officer", "ascending", false},
      {"officer; DROP TABLE cad.events; --", "ascending", false},
      {"officer", "ascending' OR '1'='1", false},
  };
  for (const auto& c : cases) {
    auto p = All();
    p.OrderBy = c.orderBy;
    p.SortDirection = c.direction;
    auto rows = Rows(p);
    const std::string name = c.orderBy.value_or("<none>") + "/" + c.direction.value_or("<none>");
    ASSERT_EQ(Keys(rows), all_) << name;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (c.newestFirst) {
        EXPECT_GE(rows[i - 1].DispatchTime, rows[i].DispatchTime) << name;
      } else {
        EXPECT_LT(rows[i - 1].ID_2, rows[i].ID_2) << name;  // only the identity orders them
      }
    }
  }
  // The event table still holds seven rows after the SQL-shaped orderBy and direction texts.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.events"), "7");
}

// Pages of two at offsets 0, 2, 4 and 6 cover the six rows in three pages, and offset 6 gives an
// empty page. Their concatenation must equal the whole read, so ties such as officer "Ann" need a
// stable order.
TEST_F(DbRecordings, PagesNeitherRepeatNorSkip) {
  for (const char* col : {"officer", "category", "dispatchTime"}) {
    auto p = All();
    p.OrderBy = col;
    p.SortDirection = "ascending";
    auto whole = Rows(p);
    std::vector<std::int64_t> want, got;
    for (const auto& r : whole) want.push_back(r.ID_2);
    p.Limit = 2;
    for (p.Offset = 0; p.Offset < 8; p.Offset += 2) {
      auto page = Rows(p);
      EXPECT_LE(page.size(), 2u);
      for (const auto& r : page) got.push_back(r.ID_2);
    }
    EXPECT_EQ(got, want) << col;
  }
  auto p = All();
  // A negative limit is an error, while zero is allowed and gives no rows.
  p.Limit = -1;
  EXPECT_FALSE(client_->GetCadRecordings(p).ok());
  p.Limit = 0;
  EXPECT_TRUE(Rows(p).empty());
}

TEST_F(DbRecordings, LaterSyncIdMakesRecordingVisible) {
  auto p = All();
  p.Officer = Strings{"Cid"};
  // At first D7's row is missing because its categorisation has no sync id.
  EXPECT_EQ(Keys(Rows(p)), (std::set<Key>{{"D4", 401}, {"D4", 101}}));
  // The same categorisation stored again by a sync that knows its id.
  EXPECT_FALSE(client_->StoreCategorizedEvent(701, s2_, "fraud"));
  // Storing the categorisation again with s2_ fills in the sync id. The lower-case "fraud" still
  // matches D7's "Fraud".
  EXPECT_EQ(Keys(Rows(p)), (std::set<Key>{{"D4", 401}, {"D4", 101}, {"D7", 701}}));
}

}  // namespace
}  // namespace olvaris::db
