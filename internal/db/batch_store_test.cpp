// Batch stores: the same rows and the same per-row outcome as the single
// stores, across round-trip chunks, with failed rows in between.
#include <gtest/gtest.h>

#include "internal/db/testing/fixtures.h"

namespace olvaris::db::testing {
namespace {

// Builds dispatch n: number "D<n>", one of seven officers by n % 7, a category that alternates
// between "Theft" and "theft", a case number only when n is not a multiple of 3, and metadata
// {"row":n}. For n = 12 that gives D12, Officer 5, "theft", no case number and {"row":12}.
sqlc::CadDispatch Dispatch(int n) {
  sqlc::CadDispatch d;
  d.DispatchNumber = "D" + std::to_string(n);
  d.Officer = "Officer " + std::to_string(n % 7);
  d.Category = n % 2 ? "Theft" : "theft";
  d.DispatchTime = T("2026-01-10T08:00:00Z");
  d.ClearanceTime = T("2026-01-10T09:00:00Z");
  if (n % 3) d.CaseNumber = "C-" + std::to_string(n);
  d.MetaData = "{\"row\":";
  d.MetaData += std::to_string(n);
  d.MetaData += '}';
  return d;
}

// Rows that fail their statement: too long for varchar(255), a NUL byte.
bool Fails(int n) { return n == 3 || n == 300 || n == 599; }

// Dispatch(n), spoiled at exactly the indexes that Fails lists, so the expected outcome of each
// row follows from its index.
sqlc::CadDispatch Row(int n) {
  auto d = Dispatch(n);
  if (n == 3 || n == 599) d.Officer = std::string(300, 'x');
  // The NUL lands after the closing brace of the metadata.
  if (n == 300) d.MetaData.push_back('\0');
  return d;
}

// Stores rows through the test's main client and compares them with a twin database that is
// written one row at a time.
class DbBatchStore : public StorePgTest {
 protected:
  // Every table as text, for comparing two databases' contents.
  std::vector<std::vector<std::string>> Tables(Conn& c) {
    // Lists the rows of all four tables as text, tagged by table letter, with NULL shown as
    // '<null>'. The ORDER BY makes the lists of two databases comparable row by row.
    return Query(c, R"(SELECT 'd', id::text, dispatch_number, dispatch_time::text, officer,
                              coalesce(case_number, '<null>'), category, meta_data FROM cad.dispatches
                       UNION ALL SELECT 'e', event_id::text, start_time::text, coalesce(end_time::text, '<null>'),
                              camera_id, '', '', '' FROM cad.events
                       UNION ALL SELECT 'l', id::text, dispatch_id::text, event_id::text, '', '', '', ''
                              FROM cad.eventdispatches
                       UNION ALL SELECT 'c', event_id::text, category, coalesce(sync_id::text, '<null>'), '', '', '', ''
                              FROM cad.categorizedevents
                       ORDER BY 1, 2, 3, 4)");
  }
};

TEST_F(DbBatchStore, SameOutcomeAsSingleStores) {
  // 600 rows: three round-trip chunks, failures at the start, in the middle
  // and at the end of one.
  std::vector<sqlc::CadDispatch> rows;
  for (int n = 0; n < 600; ++n) rows.push_back(Row(n));
  // This is index 600.
  rows.push_back(Row(5));  // the same dispatch again: updated in place
  std::vector<const sqlc::CadDispatch*> ptrs;
  for (const auto& r : rows) ptrs.push_back(&r);

  // single writes to the twin database with one store call per row. The twin's tables are compared
  // with the batched ones at the end.
  ClientImpl* single = Twin();
  ASSERT_TRUE(single);

  const auto batched = client_->StoreDispatches(ptrs);
  ASSERT_EQ(batched.size(), rows.size());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto one = single->StoreDispatch(rows[i]);
    ASSERT_EQ(batched[i].ok(), one.ok()) << i;
    // i % 600 maps the repeated row at index 600 back to row 0, which does not fail.
    EXPECT_EQ(batched[i].ok(), !Fails(static_cast<int>(i % 600))) << i;
    if (one.ok()) {
      EXPECT_EQ(*batched[i], *one) << i;
      ids.push_back(*one);
    } else {
      // A failing row carries the same error text in both forms.
      EXPECT_EQ(batched[i].error().message(), one.error().message()) << i;
    }
  }

  // Events (one out of range), links (one to a missing event), categorisations.
  std::vector<sqlc::CadEvent> events;
  // Event 150 (index 149) gets the id 3000000000, so only index 149 is expected to fail.
  for (int n = 1; n <= 300; ++n)
    events.push_back({n == 150 ? 3000000000LL : n, T("2026-01-10T08:10:00Z"), std::nullopt, "cam"});
  std::vector<const sqlc::CadEvent*> eventPtrs;
  for (const auto& e : events) eventPtrs.push_back(&e);
  std::vector<sqlc::CreateEventDispatchParams> links;
  std::vector<sqlc::CreateCategorizedEventParams> categorized;
  for (int n = 1; n <= 300; ++n) {
    // ids holds 598 entries, so n % ids.size() is n itself for every n up to 300. Link 150 points
    // to the event that was never stored.
    links.push_back({ids[n % ids.size()], n == 150 ? 3000000000LL : n});
    // Event 999999 does not exist, so categorisation 150 fails. The categories alternate in letter
    // case.
    categorized.push_back({n == 150 ? 999999 : n, n % 2 ? "THEFT" : "theft", std::nullopt});
  }
  // The repeat is index 300, and it is expected to succeed in both forms.
  links.push_back(links.front());  // the same link twice leaves one row

  const auto e1 = client_->StoreCadEvents(eventPtrs);
  const auto l1 = client_->StoreEventDispatches(links);
  const auto c1 = client_->StoreCategorizedEvents(categorized);
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto one = single->StoreCadEvent(events[i]);
    ASSERT_EQ(e1[i].ok(), one.ok()) << i;
    EXPECT_EQ(e1[i].ok(), i != 149) << i;
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    auto one = single->StoreEventDispatch(links[i].DispatchID, links[i].EventID);
    // These results are utils::Error values, which are true when the store failed; only index 149
    // fails.
    EXPECT_EQ(static_cast<bool>(l1[i]), static_cast<bool>(one)) << i;
    EXPECT_EQ(static_cast<bool>(l1[i]), i == 149) << i;
  }
  for (std::size_t i = 0; i < categorized.size(); ++i) {
    auto one = single->StoreCategorizedEvent(categorized[i].EventID, categorized[i].SyncID, categorized[i].Category);
    EXPECT_EQ(static_cast<bool>(c1[i]), static_cast<bool>(one)) << i;
    EXPECT_EQ(static_cast<bool>(c1[i]), i == 149) << i;
  }
  EXPECT_EQ(Tables(*sql_), Tables(*ConnectTwin()));
  // 601 rows less three failures leaves 598 successes, and the repeat of D5 updates its row
  // instead of adding one: 597.
  EXPECT_EQ(QueryOne(*sql_, "SELECT count(*) FROM cad.dispatches"), "597");
}

// Rows stored again unchanged are left as they are (no new row version);
// every real change still lands, a change of letter case included.
TEST_F(DbBatchStore, UnchangedRowsAreNotWrittenAgain) {
  // xmin and ctid change whenever PostgreSQL writes a new version of the row, so an equal string
  // means the row was not rewritten.
  const auto version = [&](const std::string& table, const std::string& where) {
    return QueryOne(*sql_, "SELECT xmin::text || '/' || ctid::text FROM cad." + table + " WHERE " + where);
  };
  const auto storeEvents = [&](const std::vector<sqlc::CadEvent>& events) {
    const sqlc::CadDispatch d = Dispatch(1);
    const auto out = client_->StoreMatched({{&d, &events}});
    // An ASSERT inside this lambda ends only the lambda, not the test.
    ASSERT_TRUE(out.dispatchIds[0].ok()) << out.dispatchIds[0].error().message();
  };
  const auto t1 = T("2026-01-10T08:10:00Z"), t2 = T("2026-01-10T08:20:00Z");
  storeEvents({{1, t1, std::nullopt, "cam"}});
  const std::string stored = version("events", "event_id = 1");
  // The same event twice in one batch, once with its start time and once with no times.
  storeEvents({{1, t1, std::nullopt, "cam"}, {1, std::nullopt, std::nullopt, "cam"}});
  EXPECT_EQ(version("events", "event_id = 1"), stored) << "the same times, or none: not written";
  // A later store with only an end time keeps the stored start time and sets the end time.
  storeEvents({{1, std::nullopt, t2, "cam"}});
  EXPECT_EQ(QueryOne(*sql_,
                     "SELECT start_time = '2026-01-10T08:10:00Z' AND end_time = '2026-01-10T08:20:00Z' "
                     "FROM cad.events WHERE event_id = 1"),
            "t");

  // Sync ids by number: 0 none, 1 the first sync, 2 the second.
  const auto first = client_->StoreSync(T("2026-01-10T07:00:00Z"));
  const auto second = client_->StoreSync(T("2026-01-10T07:30:00Z"));
  ASSERT_TRUE(first.ok() && second.ok());
  const std::optional<std::int64_t> syncs[] = {std::nullopt, *first, *second};
  // Each step stores a category with a sync, then checks the stored text, the sync id and whether
  // the row got a new version. Traced through the table, a sync id once set is neither replaced by
  // another one nor cleared by none.
  const struct {
    const char* category;
    int sync;
    const char* categoryAfter;
    int syncAfter;
    bool written;
  } steps[] = {
      {"theft", 0, "theft", 0, true},  {"theft", 0, "theft", 0, false},
      {"THEFT", 0, "THEFT", 0, true},  // the key's collation ignores case; the text does not
      {"THEFT", 1, "THEFT", 1, true},  {"THEFT", 2, "THEFT", 1, false},
      {"THEFT", 0, "THEFT", 1, false},
  };
  // Empty at first, so the first step always counts as written.
  std::string before;
  for (const auto& st : steps) {
    const auto errs = client_->StoreCategorizedEvents({{1, st.category, syncs[st.sync]}});
    ASSERT_EQ(errs.size(), 1u);
    ASSERT_FALSE(errs[0]) << errs[0].message();
    const auto after = syncs[st.syncAfter];
    EXPECT_EQ(QueryOne(*sql_, "SELECT category || '/' || coalesce(sync_id::text, '-') FROM cad.categorizedevents"),
              std::string(st.categoryAfter) + "/" + (after ? std::to_string(*after) : "-"));
    const std::string now = version("categorizedevents", "event_id = 1");
    EXPECT_EQ(now != before, st.written) << st.category << " " << st.sync;
    before = now;
  }
}

// After a batch store, a pooled connection reports the same synchronous_commit as the test's own
// connection.
TEST_F(DbBatchStore, ConnectionKeepsTheServersCommitSetting) {
  std::vector<sqlc::CadDispatch> rows{Dispatch(1), Dispatch(2)};
  ASSERT_EQ(client_->StoreDispatches({&rows[0], &rows[1]}).size(), 2u);
  // Every pooled connection answers with the server's setting again.
  static constexpr sqlc::Statement kShow{"show_sync_commit", "SELECT current_setting('synchronous_commit')"};
  auto shown = client_->pool().Run(kShow, {});
  ASSERT_TRUE(shown.ok()) << shown.error().message();
  EXPECT_EQ((*shown)->Text(0, 0), QueryOne(*sql_, "SELECT current_setting('synchronous_commit')"));
  // An empty batch gives an empty result.
  EXPECT_TRUE(client_->StoreDispatches({}).empty());
}

}  // namespace
}  // namespace olvaris::db::testing
