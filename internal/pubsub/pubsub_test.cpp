#include "internal/pubsub/pubsub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internal/testutil/manual_clock.h"
#include "internal/testutil/testutil.h"

namespace olvaris::pubsub {
namespace {

using namespace std::chrono_literals;

class Lines : public log::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    auto j = nlohmann::json::parse(line);
    messages_.push_back(j.at("message").get<std::string>());
  }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(messages_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

class PubSubAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetOutput(lines_, "info");
    lines_->Take();
  }
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

TEST_F(PubSubAgentTest, LatestWithoutSubscribers) {
  auto agent = NewAgent<std::string>();
  EXPECT_EQ(agent->GetLatest("sync"), std::nullopt);
  agent->Publish("sync", "PROCESSING");
  agent->Publish("sync", "SUCCESS");
  EXPECT_EQ(agent->GetLatest("sync"), "SUCCESS");
  EXPECT_EQ(agent->GetLatest("other"), std::nullopt);
  EXPECT_TRUE(lines_->Take().empty());
}

TEST_F(PubSubAgentTest, EverySubscriberGetsEveryValueInOrder) {
  auto agent = NewAgent<std::string>();
  auto a = agent->Subscribe("sync");
  auto b = agent->Subscribe("sync");
  auto other = agent->Subscribe("elsewhere");
  ASSERT_TRUE(a && b && other);
  agent->Publish("sync", "PROCESSING");
  agent->Publish("sync", "SUCCESS");
  for (auto& ch : {a, b}) {
    EXPECT_EQ(ch->TryReceive(), "PROCESSING");
    EXPECT_EQ(ch->TryReceive(), "SUCCESS");
  }
  EXPECT_EQ(other->Size(), 0u);
  EXPECT_EQ(lines_->Take(), (std::vector<std::string>{
                                "Sent publish for topic sync to 2 subscribers (fullest buffer usage: 1/100)",
                                "Sent publish for topic sync to 2 subscribers (fullest buffer usage: 2/100)",
                            }));
}

// A value that finds a subscriber full waits for room for that subscriber
// alone: the publication returns at once and the others have it; the full
// one gets it when it makes room within the wait, and misses it after.
TEST_F(PubSubAgentTest, FullSubscriberWaitsAloneThenMisses) {
  struct Case {
    const char* name;
    std::chrono::milliseconds before;  // clock time before the full one reads
    bool gets101;
  } cases[] = {{"reads in time", 19999ms, true}, {"reads too late", 20000ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::ManualClock clock;
    auto agent = NewAgent<int>(kPublishWait, clock);
    auto stuck = agent->Subscribe("sync");
    auto reader = agent->Subscribe("sync");
    for (int i = 1; i <= 100; ++i) {
      agent->Publish("sync", i);
      reader->TryReceive();
    }
    lines_->Take();
    agent->Publish("sync", 101);  // with the clock standing still: nothing waited
    EXPECT_EQ(reader->TryReceive(), 101);
    EXPECT_EQ(agent->GetLatest("sync"), 101);
    EXPECT_EQ(stuck->Size(), 100u);
    clock.Advance(c.before);
    EXPECT_EQ(stuck->TryReceive(), 1);  // its oldest values are kept either way
    std::vector<int> rest;
    while (auto v = stuck->TryReceive()) rest.push_back(*v);
    EXPECT_EQ(rest.size(), c.gets101 ? 100u : 99u);
    EXPECT_EQ(rest.back(), c.gets101 ? 101 : 100);
    std::vector<std::string> expected{"Sent publish for topic sync to 2 subscribers (fullest buffer usage: 100/100)"};
    if (!c.gets101) expected.push_back("No one is recieving message - timeout publish for topic sync");
    EXPECT_EQ(lines_->Take(), expected);
  }
}

TEST_F(PubSubAgentTest, UnsubscribeClosesOnce) {
  auto agent = NewAgent<int>();
  auto a = agent->Subscribe("sync");
  auto b = agent->Subscribe("sync");
  agent->Unsubscribe("sync", a);
  EXPECT_TRUE(a->IsClosed());
  agent->Unsubscribe("sync", a);
  agent->Unsubscribe("nothing", b);
  EXPECT_EQ(lines_->Take(), (std::vector<std::string>{"Unsubscribed from topic sync"}));
  agent->Publish("sync", 1);
  EXPECT_EQ(b->TryReceive(), 1);
  EXPECT_EQ(a->TryReceive(), std::nullopt);
}

TEST_F(PubSubAgentTest, ClosedAgent) {
  auto agent = NewAgent<int>();
  auto a = agent->Subscribe("sync");
  agent->Publish("sync", 7);
  agent->Close();
  agent->Close();
  // Values already queued can still be read, then the channel reports closed.
  EXPECT_EQ(a->Receive(), 7);
  EXPECT_EQ(a->Receive(), std::nullopt);
  EXPECT_EQ(agent->Subscribe("sync"), nullptr);
  agent->Publish("sync", 8);
  EXPECT_EQ(agent->GetLatest("sync"), 7);
  lines_->Take();
  agent->Unsubscribe("sync", a);
  EXPECT_TRUE(lines_->Take().empty());
}

// Many subscribers, the first of them full: one publication reaches all the
// others without the clock moving, and the agent's other calls are not held.
TEST_F(PubSubAgentTest, FullSubscriberDelaysNoOther) {
  testutil::ManualClock clock;
  auto agent = NewAgent<int>(kPublishWait, clock);
  auto full = agent->Subscribe("sync");
  for (int i = 0; i < 100; ++i) agent->Publish("sync", i);
  std::vector<Subscription<int>> others;
  for (int i = 0; i < 10000; ++i) others.push_back(agent->Subscribe("sync"));
  agent->Publish("sync", 100);
  for (auto& s : others) ASSERT_EQ(s->TryReceive(), 100);
  EXPECT_EQ(agent->GetLatest("sync"), 100);
  agent->Unsubscribe("sync", full);
  EXPECT_TRUE(full->IsClosed());
  EXPECT_EQ(full->Size(), 100u);  // what it held can still be read; the waiting value is gone
  for (int i = 0; i < 100; ++i) EXPECT_EQ(full->TryReceive(), i);
  EXPECT_EQ(full->TryReceive(), std::nullopt);
}

// A subscriber that waits on no thread is woken once per publication that
// reaches it and at its close, and never otherwise.
TEST_F(PubSubAgentTest, WakesOnlyOnPublicationAndClose) {
  auto agent = NewAgent<int>();
  auto a = agent->Subscribe("sync");
  auto other = agent->Subscribe("other");
  std::atomic<int> wakes{0}, otherWakes{0};
  a->OnReady([&] { ++wakes; });
  other->OnReady([&] { ++otherWakes; });
  EXPECT_EQ(wakes, 0);
  agent->Publish("sync", 1);
  agent->Publish("sync", 2);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(a->TryReceive(), 1);
  EXPECT_EQ(wakes, 2) << "taking a value wakes nobody";
  agent->Unsubscribe("sync", a);
  EXPECT_EQ(wakes, 3);
  agent->Publish("sync", 3);
  EXPECT_EQ(wakes, 3);
  agent->Close();
  EXPECT_EQ(otherWakes, 1);
  EXPECT_TRUE(other->IsClosed());
}

}  // namespace
}  // namespace olvaris::pubsub
