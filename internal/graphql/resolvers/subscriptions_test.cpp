// The live subscriptions at scale, as the WebSocket session runs them
// (ExecutableSchema::Stream): no thread per subscription, nothing awake
// while nothing is published, and one re-query per distinct page.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "internal/graphql/model/exec.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/testutil/testutil.h"

namespace olvaris::graphql::detail {
namespace {

using namespace std::chrono_literals;

// A CAD manager over an agent of its own that counts the page statements.
class LiveCad final : public cadManager {
 public:
  std::shared_ptr<pubsub::AgentImpl<cadsync::SyncStatus>> agent = pubsub::NewAgent<cadsync::SyncStatus>();
  std::atomic<int> pages{0}, syncs{0};

  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(const sqlc::GetCadRecordingsParams&) override {
    ++pages;
    return std::vector<sqlc::GetCadRecordingsRow>{};
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams&) override { return 0; }
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() override { return utils::Error("unused"); }
  utils::Result<sqlc::CadSync> GetCadSync() override { return sqlc::CadSync{++syncs, {}}; }
  cad::ConfigCad GetConfig() override { return {}; }
  utils::Result<std::vector<std::string>> GetOfficers() override { return std::vector<std::string>{"Ann"}; }
  utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() override {
    return std::shared_ptr<cadsync::PubSubAgent>(agent);
  }
  bool IsRunning() override { return true; }
  utils::Result<bool> Restart(const cad::ConfigCad&) override { return true; }
  utils::Error TriggerSync() override { return {}; }
};

std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Every time a thread of this process was woken or preempted, so far.
long ContextSwitches() {
  long n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::atol(line.c_str() + line.find(':') + 1);
  }
  return n;
}

class LiveSubscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cad = std::make_unique<LiveCad>();
    cad_ = cad.get();
    ResolverOptions o;
    o.requeryDelay = 100ms;
    root_ = std::make_shared<Resolver>(nullptr, nullptr, std::move(cad), o);
    auto es = ExecutableSchema::New([r = root_](gqlengine::Bindings& b) { BindRootFields(b, r); });
    ASSERT_TRUE(es.ok());
    es_ = *es;
  }

  struct Counts {
    std::mutex mu;
    std::vector<std::string> responses;
    std::vector<gqlengine::ResponseText> texts;
    std::atomic<int> events{0}, ends{0};
  };

  void Open(const std::string& query, const gqlengine::Context& ctx, Counts& c) {
    auto p = es_->Engine().Prepare({query, "", nullptr});
    ASSERT_TRUE(p.operation) << p.errors.at(0).message;
    es_->Stream(
        WithOperationContext(ctx, p.operation),
        [&c](gqlengine::ResponseText r) {
          std::lock_guard lk(c.mu);
          c.responses.push_back(*r);
          c.texts.push_back(std::move(r));
          ++c.events;
        },
        [&c] { ++c.ends; });
  }

  static std::string Page(int skip) {
    return "subscription { cadRecordings(skip: " + std::to_string(skip) +
           ", take: 25, filter: {dateFilter: {}, sortFilter: {}}) { sync { syncId } } }";
  }

  LiveCad* cad_ = nullptr;
  std::shared_ptr<Resolver> root_;
  std::shared_ptr<ExecutableSchema> es_;
};

TEST_F(LiveSubscriptions, ManyCostNoThreadWakeNothingWhileIdleAndShareTheirRequery) {
  constexpr int kPages = 10, kPerPage = 100, kStatuses = 1000;
  const auto ctx = gqlengine::Context().WithCancel();
  Counts warm, pages, statuses;
  // The pools start with the first subscription.
  Open(Page(0), ctx, warm);
  Open("subscription { syncStatus }", ctx, warm);
  ASSERT_TRUE(testutil::WaitUntil([&] { return warm.events == 2; }, 10s));
  const std::size_t threads = Threads();

  for (int i = 0; i < kPages * kPerPage; ++i) Open(Page(i % kPages), ctx, pages);
  for (int i = 0; i < kStatuses; ++i) Open("subscription { syncStatus }", ctx, statuses);
  ASSERT_TRUE(
      testutil::WaitUntil([&] { return pages.events == kPages * kPerPage && statuses.events == kStatuses; }, 30s));
  EXPECT_EQ(Threads(), threads) << "a thread per subscription";
  {
    std::lock_guard lk(statuses.mu);
    EXPECT_EQ(statuses.responses.front(), R"({"data":{"syncStatus":"INIT"}})");
  }

  // With nothing published, nobody wakes: no timer, no polling. A waiting
  // thread per subscription would switch thousands of times here.
  const long switches = ContextSwitches();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(ContextSwitches() - switches, 50);

  // One SUCCESS: every status stream has it, every page is asked again, once
  // per distinct page rather than once per subscription.
  const int before = cad_->pages;
  cad_->agent->Publish(cadsync::kSyncTopic, std::string(cadsync::kSyncStatusSuccess));
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return pages.events == 2 * kPages * kPerPage && statuses.events == 2 * kStatuses; }, 30s));
  EXPECT_EQ(cad_->pages - before, kPages);  // the warm-up page is one of them
  {
    // The members of a page hold its event's one text.
    std::lock_guard lk(pages.mu);
    std::set<const std::string*> texts;
    for (std::size_t i = kPages * kPerPage; i < pages.texts.size(); ++i) texts.insert(pages.texts[i].get());
    EXPECT_EQ(texts.size(), std::size_t(kPages));
  }
  {
    std::lock_guard lk(statuses.mu);
    EXPECT_EQ(statuses.responses.back(), R"({"data":{"syncStatus":"SUCCESS"}})");
  }
  EXPECT_EQ(Threads(), threads);

  // Cancelling ends every stream and leaves no subscriber on the agent.
  ctx.Cancel();
  ASSERT_TRUE(testutil::WaitUntil([&] { return pages.ends == kPages * kPerPage && statuses.ends == kStatuses; }, 30s));
  ASSERT_TRUE(testutil::WaitUntil([&] { return warm.ends == 2; }, 10s));
  const int after = cad_->pages;
  cad_->agent->Publish(cadsync::kSyncTopic, std::string(cadsync::kSyncStatusSuccess));
  std::this_thread::sleep_for(300ms);  // past the quiet time: a query would have run
  EXPECT_EQ(cad_->pages, after);
  EXPECT_EQ(pages.events, 2 * kPages * kPerPage);
}

// A restart of the CAD manager closes its agent: every open stream of both
// kinds ends, and a new page reaches the new agent.
TEST_F(LiveSubscriptions, ClosedAgentEndsOpenStreams) {
  Counts c;
  const auto ctx = gqlengine::Context().WithCancel();
  Open(Page(0), ctx, c);
  Open(Page(0), ctx, c);
  Open("subscription { syncStatus }", ctx, c);
  ASSERT_TRUE(testutil::WaitUntil([&] { return c.events == 3; }, 10s));
  auto old = cad_->agent;
  cad_->agent = pubsub::NewAgent<cadsync::SyncStatus>();
  old->Close();
  ASSERT_TRUE(testutil::WaitUntil([&] { return c.ends == 3; }, 10s));
  Counts fresh;
  Open(Page(0), ctx, fresh);
  ASSERT_TRUE(testutil::WaitUntil([&] { return fresh.events == 1; }, 10s));
  cad_->agent->Publish(cadsync::kSyncTopic, std::string(cadsync::kSyncStatusSuccess));
  ASSERT_TRUE(testutil::WaitUntil([&] { return fresh.events == 2; }, 10s));
  EXPECT_EQ(c.events, 3);
  ctx.Cancel();
  ASSERT_TRUE(testutil::WaitUntil([&] { return fresh.ends == 1; }, 10s));
}

}  // namespace
}  // namespace olvaris::graphql::detail
