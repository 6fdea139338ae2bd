// Store and simple read operations against a migrated database.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "internal/db/testing/fixtures.h"
#include "internal/sqlc/dbtx.h"

namespace olvaris::db::testing {
namespace {

// Fixed times, case number and metadata let each test vary only the fields it sets.
sqlc::CadDispatch Dispatch(std::string number, std::string officer, std::string category) {
  sqlc::CadDispatch d;
  d.DispatchNumber = std::move(number);
  d.Officer = std::move(officer);
  d.Category = std::move(category);
  d.DispatchTime = T("2026-01-10T08:00:00Z");
  d.ClearanceTime = T("2026-01-10T09:00:00Z");
  d.CaseNumber = "C-1";
  d.MetaData = R"({"row":1})";
  return d;
}

class DbStore : public StorePgTest {
 protected:
  // Counts come back as the server's text, as in "4".
  std::string Count(const std::string& table) { return QueryOne(*sql_, "SELECT count(*) FROM cad." + table); }
};

// A second store with the same number and officer, and a category differing only in letter case,
// returns the same id. It overwrites the row, including clearing the case number.
TEST_F(DbStore, DispatchConflictUpdatesInPlace) {
  auto first = client_->StoreDispatch(Dispatch("D1", "Ann", "Theft"));
  ASSERT_TRUE(first.ok()) << first.error().message();

  auto again = Dispatch("D1", "Ann", "THEFT");
  again.DispatchTime = T("2026-01-11T08:00:00Z");
  // 10:00+01:00 is stored as 09:00 UTC, as the row read back shows.
  again.ClearanceTime = T("2026-01-11T10:00:00+01:00");
  again.CaseNumber.reset();
  again.MetaData = R"({"row":2})";
  auto second = client_->StoreDispatch(again);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(Query(*sql_, "SELECT dispatch_time, clearance_time, case_number, category, meta_data FROM cad.dispatches"),
            (std::vector<std::vector<std::string>>{
                {"2026-01-11 08:00:00+00", "2026-01-11 09:00:00+00", "<null>", "THEFT", R"({"row":2})"}}));

  // Another category, officer or number is another dispatch.
  for (auto d : {Dispatch("D1", "Ann", "Assault"), Dispatch("D1", "ann", "Theft"), Dispatch("D2", "Ann", "Theft")}) {
    // Another category, the officer in other letter case, or another number each give a new id.
    // Officer is compared case-sensitively, category not. That makes four rows: the original plus
    // these three.
    auto id = client_->StoreDispatch(d);
    ASSERT_TRUE(id.ok());
    EXPECT_NE(*id, *first);
  }
  EXPECT_EQ(Count("dispatches"), "4");
}

TEST_F(DbStore, EventConflictKeepsCameraAndAbsentTimes) {
  // StoreCadEvent returns the event's own id, here 42.
  sqlc::CadEvent e{42, T("2026-01-10T08:00:00Z"), T("2026-01-10T08:30:00Z"), "cam-1"};
  auto id = client_->StoreCadEvent(e);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, 42);

  struct Step {
    std::optional<utils::Time> start, end;
    const char* want;
  };
  const Step steps[] = {
      {std::nullopt, std::nullopt, "2026-01-10 08:00:00+00|2026-01-10 08:30:00+00|cam-1"},
      {T("2026-01-10T07:00:00Z"), std::nullopt, "2026-01-10 07:00:00+00|2026-01-10 08:30:00+00|cam-1"},
      {std::nullopt, T("2026-01-10T09:00:00Z"), "2026-01-10 07:00:00+00|2026-01-10 09:00:00+00|cam-1"},
  };
  // The steps build on one another. A present time replaces the stored one, an absent time keeps
  // it, and the camera id stays "cam-1" throughout.
  for (const auto& s : steps) {
    auto again = client_->StoreCadEvent({42, s.start, s.end, "cam-other"});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(QueryOne(*sql_, "SELECT start_time || '|' || end_time || '|' || camera_id FROM cad.events"), s.want);
  }
  sqlc::CadEvent open{43, std::nullopt, std::nullopt, "cam-2"};
  // An event with neither time is stored with both NULL.
  ASSERT_TRUE(client_->StoreCadEvent(open).ok());
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.events WHERE start_time IS NULL AND end_time IS NULL"), "1");
}

TEST_F(DbStore, ValuesThatDoNotFitFail) {
  struct Case {
    const char* what;
    std::function<bool()> run;  // true when the store failed as it should
  };
  const std::string long255(256, 'x');
  const Case cases[] = {
      {"event id above int32",
       [&] {
         // 2147483648 is 2^31, one above the largest int32.
         return !client_->StoreCadEvent({2147483648LL, {}, {}, "c"}).ok();
       }},
      {"dispatch number too long", [&] { return !client_->StoreDispatch(Dispatch(long255, "Ann", "X")).ok(); }},
      {"metadata with NUL byte",
       [&] {
         auto d = Dispatch("D9", "Ann", "X");
         // The explicit length 5 keeps the NUL byte inside the string.
         d.MetaData = std::string("ab\0cd", 5);
         return !client_->StoreDispatch(d).ok();
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.run()) << c.what;
  // Failed stores leave nothing behind in either table.
  EXPECT_EQ(Count("events"), "0");
  EXPECT_EQ(Count("dispatches"), "0");

  ASSERT_TRUE(client_->StoreCadEvent({1, {}, {}, "c"}).ok());
  // A failed categorisation whose category key is 256 characters long, with code 7. A true result
  // means it was refused, and no row is added.
  AssignError big{{{long255, "Add"}}, 7};
  EXPECT_TRUE(client_->StoreFailedCategorizedEvent(1, std::nullopt, big));  // refused, and logged
  EXPECT_EQ(Count("failedcategorizedevents"), "0");
  // The largest id that fits is fine.
  EXPECT_TRUE(client_->StoreCadEvent({2147483647LL, {}, {}, "c"}).ok());
}

TEST_F(DbStore, LargeMetadataIsStored) {
  // Random text does not compress: a btree entry could not hold it.
  std::mt19937 rng(7);
  std::string meta;
  // Seed 7 gives the same 20000 lowercase letters on each run.
  for (int i = 0; i < 20000; ++i) meta += static_cast<char>('a' + rng() % 26);
  auto d = Dispatch("D1", "Ann", "Theft");
  d.MetaData = meta;
  auto id = client_->StoreDispatch(d);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(QueryOne(*sql_, "SELECT length(meta_data) FROM cad.dispatches"), "20000");
}

TEST_F(DbStore, LinksAndCategorisations) {
  auto did = client_->StoreDispatch(Dispatch("D1", "Ann", "Theft"));
  ASSERT_TRUE(did.ok());
  ASSERT_TRUE(client_->StoreCadEvent({5, {}, {}, "cam"}).ok());
  // Linking the same pair twice leaves one row.
  EXPECT_FALSE(client_->StoreEventDispatch(*did, 5));
  EXPECT_FALSE(client_->StoreEventDispatch(*did, 5));
  EXPECT_EQ(Count("eventdispatches"), "1");
  EXPECT_TRUE(client_->StoreEventDispatch(*did, 999));  // no such event: refused, and logged
  EXPECT_EQ(Count("eventdispatches"), "1");

  auto s1 = client_->StoreSync(T("2026-01-10T00:00:00Z"));
  auto s2 = client_->StoreSync(T("2026-01-11T00:00:00Z"));
  ASSERT_TRUE(s1.ok() && s2.ok());

  // First stored without a sync id, later with one: the gap is filled.
  EXPECT_FALSE(client_->StoreCategorizedEvent(5, std::nullopt, "theft"));
  EXPECT_EQ(QueryOne(*sql_, "SELECT category || '|' || coalesce(sync_id::text, 'null') FROM cad.categorizedevents"),
            "theft|null");
  // Storing with s1 fills the missing sync id, and the category text takes "Theft".
  EXPECT_FALSE(client_->StoreCategorizedEvent(5, *s1, "Theft"));
  EXPECT_EQ(QueryOne(*sql_, "SELECT category || '|' || sync_id FROM cad.categorizedevents"),
            "Theft|" + std::to_string(*s1));
  // A present sync id stays; the category text takes the newest letter case.
  EXPECT_FALSE(client_->StoreCategorizedEvent(5, *s2, "THEFT"));
  EXPECT_FALSE(client_->StoreCategorizedEvent(5, std::nullopt, "THEFT"));
  EXPECT_EQ(QueryOne(*sql_, "SELECT category || '|' || sync_id FROM cad.categorizedevents"),
            "THEFT|" + std::to_string(*s1));
  // A category that differs in more than letter case is a second categorisation of the same event,
  // so event 5 ends with two rows.
  EXPECT_FALSE(client_->StoreCategorizedEvent(5, *s2, "Assault"));
  EXPECT_EQ(Count("categorizedevents"), "2");
}

TEST_F(DbStore, FailedCategorisationsAccumulate) {
  ASSERT_TRUE(client_->StoreCadEvent({5, {}, {}, "cam"}).ok());
  auto s = client_->StoreSync(T("2026-01-10T00:00:00Z"));
  ASSERT_TRUE(s.ok());
  AssignError e{{{"b", "Add"}, {"A", "Add"}, {"a\"<&>", "Add"}}, 3000};
  // Each call adds a row, even for the same event and error. The keys, given as b, A, a"<&>, come
  // back in byte order as A, a"<&>, b. The quote is escaped, while < & > stay literal.
  EXPECT_FALSE(client_->StoreFailedCategorizedEvent(5, *s, e));
  EXPECT_FALSE(client_->StoreFailedCategorizedEvent(5, std::nullopt, e));
  EXPECT_EQ(Query(*sql_, R"(SELECT event_id, category_action, failure_code, coalesce(sync_id::text, 'null')
                            FROM cad.failedcategorizedevents ORDER BY id)"),
            (std::vector<std::vector<std::string>>{
                {"5", R"({"A":"Add","a\"<&>":"Add","b":"Add"})", "3000", std::to_string(*s)},
                {"5", R"({"A":"Add","a\"<&>":"Add","b":"Add"})", "3000", "null"}}));
}

TEST_F(DbStore, SameFileTwiceOnlyAddsFailedRows) {
  // Stores three dispatches (D0 Theft, D1 and D2 Noise), each with two events numbered
  // 100+i*10+ev, so i=2, ev=1 gives 121. The first event of each is categorised; the second gets a
  // failed categorisation.
  auto storeFile = [&](std::int64_t syncId) {
    for (int i = 0; i < 3; ++i) {
      auto d = Dispatch("D" + std::to_string(i), "Ann", i == 0 ? "Theft" : "Noise");
      auto did = client_->StoreDispatch(d);
      ASSERT_TRUE(did.ok());
      for (int ev = 0; ev < 2; ++ev) {
        const std::int64_t eventId = 100 + i * 10 + ev;
        ASSERT_TRUE(client_->StoreCadEvent({eventId, T("2026-01-10T08:10:00Z"), std::nullopt, "cam"}).ok());
        EXPECT_FALSE(client_->StoreEventDispatch(*did, eventId));
        if (ev == 0) {
          EXPECT_FALSE(client_->StoreCategorizedEvent(eventId, syncId, d.Category));
        } else {
          EXPECT_FALSE(client_->StoreFailedCategorizedEvent(eventId, syncId, {{{d.Category, "Add"}}, 5}));
        }
      }
    }
  };
  auto snapshot = [&] {
    // The snapshot covers dispatches, events, links and categorisations with their sync ids, but
    // not failed rows.
    return Query(*sql_, R"(
      SELECT 'd', id::text, dispatch_number || officer || category || meta_data || dispatch_time FROM cad.dispatches
      UNION ALL SELECT 'e', event_id::text, camera_id || start_time FROM cad.events
      UNION ALL SELECT 'l', id::text, dispatch_id || '/' || event_id FROM cad.eventdispatches
      UNION ALL SELECT 'c', event_id::text, category || '/' || sync_id FROM cad.categorizedevents
      ORDER BY 1, 2, 3)");
  };
  auto s1 = client_->StoreSync(utils::Time::Now());
  ASSERT_TRUE(s1.ok());
  storeFile(*s1);
  auto before = snapshot();
  EXPECT_EQ(Count("failedcategorizedevents"), "3");
  auto s2 = client_->StoreSync(utils::Time::Now());
  ASSERT_TRUE(s2.ok());
  storeFile(*s2);
  // Even the categorisations' sync ids stay at s1, because a present sync id is kept. Only failed
  // rows grow, from 3 to 6.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(Count("failedcategorizedevents"), "6");
}

TEST_F(DbStore, SyncAndOfficerReads) {
  // With no sync stored, the read is a NoRows error rather than an empty value.
  auto none = client_->GetCadSync();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(sqlc::Errc::NoRows)) << none.error().message();

  auto s1 = client_->StoreSync(T("2026-01-12T00:00:00Z"));
  auto s2 = client_->StoreSync(T("2026-01-10T00:00:00Z"));
  ASSERT_TRUE(s1.ok() && s2.ok());
  auto latest = client_->GetCadSync();
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->ID, *s2);  // highest id, not newest time
  EXPECT_EQ(utils::FormatRfc3339(latest->FileUpdatedTime), "2026-01-10T00:00:00Z");

  auto empty = client_->GetOfficers();
  // With no dispatches, officers come back as an empty list, not an error.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  int n = 0;
  for (const char* o : {"Carl", "Ann", "Bea", "Ann"}) {
    ASSERT_TRUE(client_->StoreDispatch(Dispatch("N" + std::to_string(n++), o, "X")).ok());
  }
  auto officers = client_->GetOfficers();
  ASSERT_TRUE(officers.ok());
  // The four stores hold three distinct officers, returned sorted with "Ann" once.
  EXPECT_EQ(*officers, (std::vector<std::string>{"Ann", "Bea", "Carl"}));
}

}  // namespace
}  // namespace olvaris::db::testing
