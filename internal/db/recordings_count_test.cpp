// The recordings count against the statement it replaced, on data with every
// kind of row the joins drop or keep: the two must agree for every filter.
#include <gtest/gtest.h>

#include <string>

#include "internal/db/pgtest.h"

namespace olvaris::db {
namespace {

using testing::MigratedPgTest;
using testing::Query;
using testing::T;

// The count as it was: the category as a join key.
constexpr sqlc::Statement kPreviousCount{"PreviousCount", R"sql(
SELECT count(*)
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
JOIN cad.categorizedevents ce ON ce.event_id = ed.event_id AND ce.category = d.category
WHERE ce.sync_id IS NOT NULL
  AND ($1::timestamptz IS NULL OR d.clearance_time >= $1::timestamptz)
  AND ($2::timestamptz IS NULL OR d.dispatch_time <= $2::timestamptz)
  AND $3::text[] IS NOT NULL
  AND (cardinality($3::text[]) = 0 OR d.officer = ANY ($3::text[]))
  AND ($4::text IS NULL OR lower(d.meta_data) ILIKE '%' || lower($4::text) || '%')
)sql",
                                         /*planEachCall=*/true};

class DbRecordingsCount : public MigratedPgTest {
 protected:
  void Seed() override {
    // Categories that differ only in letter case, or in bytes only (the
    // collation may take "ß" for "ss"), and metadata with the pattern
    // characters and letters whose case differs outside ASCII.
    Query(*sql_, R"sql(
      INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-20T00:00:00Z'), ('2026-01-21T00:00:00Z');
      CREATE TEMP TABLE cats (k int, c text);
      INSERT INTO cats VALUES (0, 'Theft'), (1, 'theft'), (2, 'THEFT'), (3, 'Noise'), (4, 'Straße'), (5, 'STRASSE'),
                              (6, 'Alarm');
      INSERT INTO cad.dispatches (dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                                  meta_data)
      SELECT 'D' || g, t, t + interval '40 minutes', 'O' || (g % 7), CASE WHEN g % 4 = 0 THEN NULL ELSE 'C' || g END,
             (SELECT c FROM cats WHERE k = g % 7),
             CASE g % 6 WHEN 0 THEN '{"note":"Stolen BIKE 50%"}' WHEN 1 THEN '{"note":"loud_music"}'
                        WHEN 2 THEN '{"note":"ÉCOLE"}' WHEN 3 THEN '{"note":"back\\slash"}' WHEN 4 THEN ''
                        ELSE '{"note":"école theft"}' END
      FROM (SELECT g, timestamptz '2026-01-10T00:00:00Z' + g * interval '37 minutes' AS t
            FROM generate_series(1, 400) g) s;
      INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
      SELECT e, NULL, NULL, 'cam' FROM generate_series(0, 599) e;
      -- Every fifth dispatch has no link; the others one or two events, most
      -- events linked to several dispatches.
      INSERT INTO cad.eventdispatches (dispatch_id, event_id)
      SELECT id, (id * 3) % 600 FROM cad.dispatches WHERE id % 5 <> 0
      UNION SELECT id, (id * 7 + 1) % 600 FROM cad.dispatches WHERE id % 5 <> 0 AND id % 3 = 0;
      -- Up to two categories per event, some without a sync id, some events
      -- without any.
      INSERT INTO cad.categorizedevents (event_id, category, sync_id)
      SELECT e, (SELECT c FROM cats WHERE k = e % 7), CASE WHEN e % 11 = 0 THEN NULL ELSE 1 + e % 2 END
      FROM generate_series(0, 599) e WHERE e % 13 <> 0
      ON CONFLICT DO NOTHING;
      INSERT INTO cad.categorizedevents (event_id, category, sync_id)
      SELECT e, (SELECT c FROM cats WHERE k = (e + 3) % 7), CASE WHEN e % 17 = 0 THEN NULL ELSE 2 END
      FROM generate_series(0, 599) e WHERE e % 13 <> 0
      ON CONFLICT DO NOTHING;
      -- A categorisation of an event that no dispatch links to.
      INSERT INTO cad.events (event_id, camera_id) VALUES (9999, 'cam');
      INSERT INTO cad.categorizedevents (event_id, category, sync_id) VALUES (9999, 'Theft', 1);
      ANALYZE;
    )sql");
  }

  std::int64_t Count(const sqlc::Statement& st, const sqlc::GetNumberOfCadRecordingsParams& p) {
    auto rows = client_->pool().Run(st, sqlc::RecordingsCountArgs(p));
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (!rows.ok()) return -1;
    return std::stoll(std::string((*rows)->Text(0, 0)));
  }
};

TEST_F(DbRecordingsCount, AgreesWithThePreviousStatement) {
  using Officers = std::optional<std::vector<std::string>>;
  const Officers all = std::vector<std::string>{};
  struct Case {
    const char* name;
    std::optional<utils::Time> start, end;
    Officers officers;
    std::optional<std::string> search;
  };
  const Case cases[] = {
      {"everything", {}, {}, all, {}},
      {"no officer list", {}, {}, std::nullopt, {}},
      {"two officers", {}, {}, std::vector<std::string>{"O1", "O3"}, {}},
      {"unknown officer", {}, {}, std::vector<std::string>{"Nobody"}, {}},
      {"one officer", {}, {}, std::vector<std::string>{"O2"}, {}},
      {"from", T("2026-01-12T00:00:00Z"), {}, all, {}},
      {"until", {}, T("2026-01-12T00:00:00Z"), all, {}},
      {"window", T("2026-01-11T00:00:00Z"), T("2026-01-13T00:00:00Z"), all, {}},
      // D1 clears at 00:37 + 40 min and D2 is dispatched at 01:14: bounds met exactly.
      {"window on the bounds", T("2026-01-10T01:17:00Z"), T("2026-01-10T01:14:00Z"), all, {}},
      {"window of nothing", T("2027-01-01T00:00:00Z"), {}, all, {}},
      {"search percent", {}, {}, all, std::string("%")},
      {"search underscore", {}, {}, all, std::string("_")},
      {"search word", {}, {}, all, std::string("theft")},
      {"search upper", {}, {}, all, std::string("BIKE")},
      {"search accented", {}, {}, all, std::string("é")},
      {"search escaped percent", {}, {}, all, std::string("50\\%")},
      {"search backslash", {}, {}, all, std::string("\\\\")},
      {"search nothing", {}, {}, all, std::string("no such text")},
      // An empty search is a search: it matches every row.
      {"search empty", {}, {}, all, std::string("")},
      {"one officer and a search", {}, {}, std::vector<std::string>{"O5"}, std::string("theft")},
      {"all filters", T("2026-01-11T00:00:00Z"), T("2026-01-16T00:00:00Z"), std::vector<std::string>{"O0", "O2"},
       std::string("o")},
  };
  std::int64_t everything = 0;
  for (const auto& c : cases) {
    const sqlc::GetNumberOfCadRecordingsParams p{c.start, c.end, c.officers, c.search};
    auto got = client_->GetCadRecordingsCount(p);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, Count(kPreviousCount, p)) << c.name;
    if (std::string_view(c.name) == "everything") everything = *got;
  }
  // The data leave rows on both sides of every join condition.
  EXPECT_GT(everything, 50);
  EXPECT_LT(everything, std::stoll(testing::QueryOne(*sql_, "SELECT count(*) FROM cad.eventdispatches")));
}

}  // namespace
}  // namespace olvaris::db
