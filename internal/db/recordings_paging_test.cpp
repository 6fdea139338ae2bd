// The recordings pages against the statement of the previous schema version,
// page by page and column by column as the server sends them, on data whose
// sort values tie across page boundaries: one officer's dispatches with equal
// categories (in other letter cases), case numbers and times, shared events,
// links stored out of order, categorisations missing, unsynced or of another
// category.
#include <gtest/gtest.h>

#include <string>

#include "bench/dbview/before_queries.h"
#include "internal/db/testing/fixtures.h"

namespace olvaris::db {
namespace {

using testing::MigratedPgTest;
using testing::Query;
using testing::T;
using Strings = std::vector<std::string>;
using Table = std::vector<std::vector<std::optional<std::string>>>;

Table TextOf(const sqlc::Rows& rows) {
  Table out(rows.RowCount());
  for (int i = 0; i < rows.RowCount(); ++i) {
    for (int c = 0; c < rows.ColumnCount(); ++c) {
      out[i].push_back(rows.IsNull(i, c) ? std::nullopt : std::optional<std::string>(rows.Text(i, c)));
    }
  }
  return out;
}

// Runs the statements of the queries and keeps the last result as text.
class Recorder : public sqlc::DBTX {
 public:
  explicit Recorder(sqlc::DBTX& db) : db_(db) {}
  utils::Result<std::unique_ptr<sqlc::Rows>> Run(const sqlc::Statement& st, const sqlc::Args& args) override {
    auto r = db_.Run(st, args);
    last = r ? TextOf(**r) : Table{};
    return r;
  }
  Table last;

 private:
  sqlc::DBTX& db_;
};

class DbRecordingsPaging : public MigratedPgTest {
 protected:
  void Seed() override {
    // Three officers; four dispatches an hour, so times tie; two categories
    // in five spellings; four case numbers and none; dispatch numbers that
    // repeat for other officers.
    Query(*sql_, R"sql(
      INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-20T00:00:00Z'), ('2026-01-21T00:00:00Z');
      CREATE TEMP TABLE cats (k int, c text);
      INSERT INTO cats VALUES (0, 'Theft'), (1, 'theft'), (2, 'Noise'), (3, 'THEFT'), (4, 'noise');
      INSERT INTO cad.dispatches (dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                                  meta_data)
      SELECT 'D' || (g % 40), t, t + (g % 3) * interval '20 minutes', 'O' || (g % 3),
             CASE WHEN g % 5 = 0 THEN NULL ELSE 'C-' || (g % 4) END, (SELECT c FROM cats WHERE k = g % 5),
             '{"n":' || g || '}'
      FROM (SELECT g, timestamptz '2026-01-10T00:00:00Z' + (g / 4) * interval '1 hour' AS t
            FROM generate_series(1, 48) g) s;
      INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
      SELECT e, CASE WHEN e % 7 = 0 THEN NULL ELSE timestamptz '2026-01-10T00:00:00Z' + (e / 3) * interval '1 hour' END,
             CASE WHEN e % 5 = 0 THEN NULL ELSE timestamptz '2026-01-10T00:30:00Z' + (e / 4) * interval '1 hour' END,
             'cam'
      FROM generate_series(1, 60) e;
      -- One to three events a dispatch, most shared, stored out of order.
      INSERT INTO cad.eventdispatches (dispatch_id, event_id)
      SELECT id, e FROM (SELECT id, 1 + (id * 7) % 60 AS e FROM cad.dispatches
                         UNION SELECT id, 1 + (id * 11 + 3) % 60 FROM cad.dispatches WHERE id % 2 = 0
                         UNION SELECT id, 1 + (id * 5) % 60 FROM cad.dispatches WHERE id % 3 = 0) l
      ORDER BY (id * 13 + e) % 17, id, e;
      -- Both categories on most events, some without a sync id, some events
      -- without any.
      INSERT INTO cad.categorizedevents (event_id, category, sync_id)
      SELECT e, c, CASE WHEN e % 9 = 0 THEN NULL ELSE 1 + e % 2 END
      FROM generate_series(1, 60) e, (VALUES ('theft'), ('NOISE')) v (c)
      WHERE e % 11 <> 0 AND (e % 3 <> 0 OR c = 'theft');
      ANALYZE;
    )sql");
  }

  Table Before(const sqlc::GetCadRecordingsParams& p) {
    auto rows = client_->pool().Run(bench::kBeforeGetCadRecordings, sqlc::RecordingsArgs(p));
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rows ? TextOf(**rows) : Table{};
  }

  Table Now(const sqlc::GetCadRecordingsParams& p) {
    Recorder rec(client_->pool());
    auto rows = sqlc::Queries(rec).GetCadRecordings(p);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rec.last;
  }
};

TEST_F(DbRecordingsPaging, EveryPageEqualsThePreviousStatement) {
  using Opt = std::optional<std::string>;
  std::vector<std::pair<Opt, Opt>> sorts = {
      {std::nullopt, std::nullopt}, {"officer", std::nullopt}, {"Officer", "ascending"}, {"category", "Descending"}};
  for (const char* col : {"officer", "dispatchId", "caseNumber", "category", "eventStartTime", "eventEndTime",
                          "dispatchTime", "clearanceTime"}) {
    for (const char* dir : {"ascending", "descending"}) sorts.emplace_back(col, dir);
  }
  struct Filter {
    const char* name;
    std::optional<Strings> officers;
    std::optional<utils::Time> start, end;
    Opt search;
  };
  const Filter filters[] = {
      {"everyone", Strings{}, {}, {}, {}},
      {"one officer", Strings{"O1"}, {}, {}, {}},
      {"two officers", Strings{"O1", "O2"}, {}, {}, {}},
      {"unknown officer", Strings{"Nobody"}, {}, {}, {}},
      {"no officer list", std::nullopt, {}, {}, {}},
      {"one officer in a window", Strings{"O2"}, T("2026-01-10T03:00:00Z"), T("2026-01-10T09:00:00Z"), {}},
      {"search", Strings{}, {}, {}, Opt("1")},
  };
  int oneOfficerRows = 0;
  for (const auto& f : filters) {
    for (const auto& [col, dir] : sorts) {
      sqlc::GetCadRecordingsParams p;
      p.OrderBy = col;
      p.SortDirection = dir;
      p.Officer = f.officers;
      p.StartTime = f.start;
      p.EndTime = f.end;
      p.SearchQuery = f.search;
      const std::string name = std::string(f.name) + " / " + col.value_or("<none>") + " " + dir.value_or("<none>");
      // Pages of 5 end inside groups of equal values.
      p.Limit = 5;
      for (p.Offset = 0;; p.Offset += p.Limit) {
        const Table before = Before(p);
        EXPECT_EQ(Now(p), before) << name << " at " << p.Offset;
        if (static_cast<std::int64_t>(before.size()) < p.Limit) break;
      }
      if (std::string_view(f.name) == "one officer") oneOfficerRows = static_cast<int>(p.Offset);
    }
  }
  // The officer alone has pages enough for ties to cross their boundaries.
  EXPECT_GE(oneOfficerRows, 12);
}

}  // namespace
}  // namespace olvaris::db
