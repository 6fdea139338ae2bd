// Open recordings pages after a sync: each gets its own page, counted and
// filtered as asked, while the sync row and the officer list are read once
// for all of them and each page and count once for equal arguments. Against
// the real CAD manager and PostgreSQL; the statements are counted where the
// resolvers call the manager.
#include <atomic>
#include <map>

#include "tests/resolvers/sim_parts.h"

namespace olvaris::graphql {
namespace {

using namespace std::chrono_literals;
using testing::AdminSql;
using testing::CadResolversE2E;
using testing::Errors;
using testing::Json;
using testing::kHeader;
using testing::kRows;
namespace fs = std::filesystem;

// Forwards to the real manager and counts the reads behind the pages.
class CountingCad final : public cadManager {
 public:
  explicit CountingCad(std::unique_ptr<cadManager> inner) : inner_(std::move(inner)) {}

  struct Counts {
    int sync, officers, pages, counts;
    bool operator==(const Counts&) const = default;
  };
  Counts Now() const { return {sync_, officers_, pages_, counts_}; }

  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) override {
    ++pages_;
    return inner_->GetCadRecordings(p);
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) override {
    ++counts_;
    return inner_->GetCadRecordingsCount(p);
  }
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() override { return inner_->GetCadRecordingsWebPageId(); }
  utils::Result<sqlc::CadSync> GetCadSync() override {
    ++sync_;
    return inner_->GetCadSync();
  }
  cad::ConfigCad GetConfig() override { return inner_->GetConfig(); }
  utils::Result<std::vector<std::string>> GetOfficers() override {
    ++officers_;
    return inner_->GetOfficers();
  }
  utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() override { return inner_->GetSyncAgent(); }
  bool IsRunning() override { return inner_->IsRunning(); }
  utils::Result<bool> Restart(const cad::ConfigCad& config) override { return inner_->Restart(config); }
  utils::Error TriggerSync() override { return inner_->TriggerSync(); }

 private:
  std::unique_ptr<cadManager> inner_;
  std::atomic<int> sync_{0}, officers_{0}, pages_{0}, counts_{0};
};

CountingCad::Counts operator-(const CountingCad::Counts& a, const CountingCad::Counts& b) {
  return {a.sync - b.sync, a.officers - b.officers, a.pages - b.pages, a.counts - b.counts};
}
std::ostream& operator<<(std::ostream& os, const CountingCad::Counts& c) {
  return os << "{sync " << c.sync << ", officers " << c.officers << ", pages " << c.pages << ", counts " << c.counts
            << "}";
}

class SharedRecordingsE2E : public CadResolversE2E {
 protected:
  std::unique_ptr<cadManager> ViewCad(std::unique_ptr<cadManager> cad) override {
    auto counting = std::make_unique<CountingCad>(std::move(cad));
    counting_ = counting.get();
    return counting;
  }
  CountingCad* counting_ = nullptr;  // the resolver's
};

// Bob's second dispatch covers his recorded event 201 as well.
const char* const kMoreRows = "Bob,C-5,D5,Theft,2026-01-10T08:10:00Z,2026-01-10T08:30:00Z\n";

TEST_F(SharedRecordingsE2E, PagesAfterASuccessShareTheirStatements) {
  fs::create_directories(Folder());
  Drop(kHeader);
  ASSERT_EQ(Errors(api_->Run("mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { isRunning } }",
                             {{"c", Settings(true)}})),
            std::vector<std::string>{});
  auto status = api_->Subscribe("subscription { syncStatus }");
  AwaitStartSync(*status);
  Drop(std::string(kHeader) + kRows);
  ASSERT_EQ(Status(status->Next()), "\"PROCESSING\"");
  ASSERT_EQ(Status(status->Next()), "\"SUCCESS\"");

  const Json byDispatch{{"sortFilter", {{"columnId", "dispatchId"}, {"direction", "ascending"}}}};
  const Json bob{{"officerNames", {"Bob"}}};
  const Json assault{{"freeTextSearch", "Assault"},
                     {"sortFilter", {{"columnId", "dispatchId"}, {"direction", "ascending"}}}};
  struct Case {
    const char* name;
    int skip, take;
    Json filter;
    std::vector<std::string> before, after;  // rows in order, sorted where the order is not asked for
    int totalBefore, totalAfter;
  } cases[] = {
      {"everything",
       0,
       25,
       Json::object(),
       {"D1/101", "D1/102", "D2/201", "D4/102"},
       {"D1/101", "D1/102", "D2/201", "D4/102", "D5/201"},
       4,
       5},
      {"everything again",
       0,
       25,
       Json::object(),
       {"D1/101", "D1/102", "D2/201", "D4/102"},
       {"D1/101", "D1/102", "D2/201", "D4/102", "D5/201"},
       4,
       5},
      {"third and fourth by dispatch", 2, 2, byDispatch, {"D2/201", "D4/102"}, {"D2/201", "D4/102"}, 4, 5},
      {"Bob", 0, 25, bob, {"D2/201"}, {"D2/201", "D5/201"}, 1, 2},
      {"Bob again", 0, 25, bob, {"D2/201"}, {"D2/201", "D5/201"}, 1, 2},
      {"assault", 0, 25, assault, {"D2/201", "D4/102"}, {"D2/201", "D4/102"}, 2, 2},
  };
  // Distinct pages and distinct filters among the cases.
  constexpr int kPages = 4, kCounts = 3;
  const auto check = [](const Case& c, const std::optional<Json>& r, bool after) {
    SCOPED_TRACE(std::string(c.name) + (after ? " after the second sync" : " at first"));
    ASSERT_TRUE(r);
    EXPECT_EQ(Errors(*r), std::vector<std::string>{});
    const Json& data = (*r)["data"]["cadRecordings"]["cadData"];
    auto rows = Rows(*r);
    if (!c.filter.contains("sortFilter")) std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, after ? c.after : c.before);
    EXPECT_EQ(data["totalCount"], after ? c.totalAfter : c.totalBefore);
    EXPECT_EQ(data["officers"], (Json{"Ann", "Bob"}));
  };

  // Opened one after the other, each page reads afresh.
  std::vector<std::unique_ptr<testing::Stream>> pages;
  const auto opening = counting_->Now();
  for (const auto& c : cases) {
    pages.push_back(Recordings(c.skip, c.take, c.filter));
    check(c, pages.back()->Next(), false);
  }
  const int n = static_cast<int>(std::size(cases));
  EXPECT_EQ(counting_->Now() - opening, (CountingCad::Counts{n, n, n, n}));

  // After the next SUCCESS every page has the new rows, from one sync row,
  // one officer list and one statement per distinct page and filter.
  const auto before = counting_->Now();
  Drop(std::string(kHeader) + kRows + kMoreRows);
  ASSERT_EQ(Status(status->Next()), "\"PROCESSING\"");
  ASSERT_EQ(Status(status->Next()), "\"SUCCESS\"");
  std::vector<Json> events;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto r = pages[i]->Next();
    check(cases[i], r, true);
    events.push_back(r.value_or(Json()));
  }
  EXPECT_EQ(counting_->Now() - before, (CountingCad::Counts{1, 1, kPages, kCounts}));
  const std::string syncId = AdminSql(database_, "SELECT max(id) FROM cad.sync");
  for (const auto& e : events) EXPECT_EQ(e["data"]["cadRecordings"]["sync"]["syncId"].dump(), syncId);

  // A page opened now reads afresh rather than take the round's answers,
  // and gets what the open page with its arguments got.
  for (std::size_t i : {0u, 3u}) {
    SCOPED_TRACE(cases[i].name);
    const auto opened = counting_->Now();
    auto late = Recordings(cases[i].skip, cases[i].take, cases[i].filter);
    EXPECT_EQ(late->Next(), events[i]);
    EXPECT_EQ(counting_->Now() - opened, (CountingCad::Counts{1, 1, 1, 1}));
  }
  EXPECT_FALSE(pages[0]->Next(300ms)) << "nothing more without a SUCCESS";
}

}  // namespace
}  // namespace olvaris::graphql
