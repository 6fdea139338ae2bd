#include "internal/pubsub/pubsub.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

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
                                "Sent publish for topic sync (buffer usage: 1/100)",
                                "Sent publish for topic sync (buffer usage: 1/100)",
                                "Sent publish for topic sync (buffer usage: 2/100)",
                                "Sent publish for topic sync (buffer usage: 2/100)",
                            }));
}

TEST_F(PubSubAgentTest, FullSubscriberTimesOutAndOthersStillReceive) {
  auto agent = NewAgent<int>(50ms);
  auto stuck = agent->Subscribe("sync");
  auto reader = agent->Subscribe("sync");
  for (int i = 1; i <= 100; ++i) {
    agent->Publish("sync", i);
    reader->TryReceive();
  }
  lines_->Take();
  const auto t0 = std::chrono::steady_clock::now();
  agent->Publish("sync", 101);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  EXPECT_EQ(lines_->Take(), (std::vector<std::string>{
                                "No one is recieving message - timeout publish for topic sync",
                                "Sent publish for topic sync (buffer usage: 1/100)",
                            }));
  EXPECT_EQ(agent->GetLatest("sync"), 101);
  EXPECT_EQ(reader->TryReceive(), 101);
  EXPECT_EQ(stuck->Size(), 100u);
  EXPECT_EQ(stuck->TryReceive(), 1);  // it missed 101, not its oldest values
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

TEST_F(PubSubAgentTest, UnsubscribeWaitsForBlockedPublication) {
  auto agent = NewAgent<int>(300ms);
  auto full = agent->Subscribe("sync");
  for (int i = 0; i < 100; ++i) agent->Publish("sync", i);
  testutil::BlockProbe blocked;
  auto publishing = std::async(std::launch::async, [&] {
    blocked.Mark();
    agent->Publish("sync", 100);
  });
  ASSERT_TRUE(blocked.WaitBlocked());  // the publication waits for room, holding the lock
  auto unsubscribing = std::async(std::launch::async, [&] { agent->Unsubscribe("sync", full); });
  EXPECT_EQ(unsubscribing.wait_for(100ms), std::future_status::timeout);  // held by the publication's lock
  ASSERT_EQ(publishing.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(unsubscribing.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(full->IsClosed());
  EXPECT_EQ(agent->GetLatest("sync"), 100);
}

}  // namespace
}  // namespace olvaris::pubsub
