#include "internal/nats/broadcaster/broadcaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "internal/testutil/testutil.h"

namespace olvaris::nats::broadcaster {
namespace {

using namespace std::chrono_literals;
using Hub = Broadcaster<std::string>;

// Starts a receive on `l` and returns once it blocks: the hub offers a value
// only to a listener that waits just then.
std::future<std::optional<std::string>> ReceiveLater(const Hub::Listener& l, std::chrono::milliseconds wait = 2s) {
  auto probe = std::make_shared<testutil::BlockProbe>();
  auto f = std::async(std::launch::async, [l, wait, probe]() -> std::optional<std::string> {
    std::string v;
    probe->Mark();
    if (l->ReceiveFor(v, wait) == utils::RecvStatus::Value) return v;
    return std::nullopt;
  });
  EXPECT_TRUE(probe->WaitBlocked());
  return f;
}

// Returns once the loop has handled every earlier call: it takes them in
// order, and forgetting a listener it does not know changes nothing.
void Settle(Hub& hub) { hub.Forget(nullptr); }

std::optional<std::string> TryReceive(const Hub::Listener& l, std::chrono::milliseconds wait = 200ms) {
  std::string v;
  if (l->ReceiveFor(v, wait) == utils::RecvStatus::Value) return v;
  return std::nullopt;
}

TEST(BroadcasterTest, BroadcastWithoutListenerReturnsAndDropsValue) {
  Hub hub;
  auto done = std::async(std::launch::async, [&] { hub.Broadcast("lost"); });
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);

  auto l = hub.Listen();
  EXPECT_EQ(TryReceive(l), std::nullopt) << "a listener added later must not see an earlier value";
}

TEST(BroadcasterTest, WaitingListenersEachReceiveOnce) {
  Hub hub;
  auto a = hub.Listen();
  auto b = hub.Listen();
  auto fa = ReceiveLater(a);
  auto fb = ReceiveLater(b);
  hub.Broadcast("v1");
  EXPECT_EQ(fa.get(), "v1");
  EXPECT_EQ(fb.get(), "v1");
  EXPECT_EQ(TryReceive(a), std::nullopt);
  EXPECT_EQ(TryReceive(b), std::nullopt);
}

TEST(BroadcasterTest, BusyListenerMissesValueAndDoesNotHoldUpOthers) {
  Hub hub;
  auto busy = hub.Listen();  // never receiving
  auto ready = hub.Listen();
  auto fr = ReceiveLater(ready);
  auto sent = std::async(std::launch::async, [&] { hub.Broadcast("v1"); });
  ASSERT_EQ(sent.wait_for(2s), std::future_status::ready) << "a busy listener must not block the sender";
  EXPECT_EQ(fr.get(), "v1");
  EXPECT_EQ(TryReceive(busy), std::nullopt) << "the busy listener must have missed v1";

  // While `ready` handles v1 (not receiving), v2 goes by. Broadcast returns
  // once the loop took v2; the offer follows a moment later.
  hub.Broadcast("v2");
  Settle(hub);
  EXPECT_EQ(TryReceive(ready), std::nullopt);
}

TEST(BroadcasterTest, BufferedListenerKeepsValuesWhileBusyUpToItsBuffer) {
  Hub hub;
  auto l = hub.Listen(2);
  hub.Broadcast("a");
  hub.Broadcast("b");
  hub.Broadcast("c");  // buffer full: missed
  // The loop takes commands in order, so once Forget returns every earlier
  // value has been offered.
  hub.Forget(l);
  EXPECT_EQ(l->Size(), 2u);
  EXPECT_EQ(l->TryReceive(), "a");
  EXPECT_EQ(l->TryReceive(), "b");
  EXPECT_EQ(l->TryReceive(), std::nullopt);
}

TEST(BroadcasterTest, ForgetStopsDeliveryAndLeavesChannelOpen) {
  Hub hub;
  auto l = hub.Listen();
  hub.Forget(l);
  auto fl = ReceiveLater(l, 400ms);
  hub.Broadcast("after");
  EXPECT_EQ(fl.get(), std::nullopt);
  EXPECT_FALSE(l->IsClosed());

  // Forgetting a channel that was never added changes nothing for the others.
  auto other = hub.Listen();
  hub.Forget(std::make_shared<utils::Channel<std::string>>(0));
  auto fo = ReceiveLater(other);
  hub.Broadcast("still");
  EXPECT_EQ(fo.get(), "still");
}

TEST(BroadcasterTest, ManySendersAndListenersAtOnce) {
  Hub hub;
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::vector<std::thread> listeners;
  for (int i = 0; i < 4; ++i) {
    listeners.emplace_back([&] {
      auto l = hub.Listen();
      std::string v;
      while (!stop) {
        if (l->ReceiveFor(v, 20ms) == utils::RecvStatus::Value) ++received;
      }
      hub.Forget(l);
    });
  }
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) hub.Broadcast(std::to_string(i * 1000 + k));
    });
  }
  for (auto& t : senders) t.join();
  stop = true;
  for (auto& t : listeners) t.join();
  EXPECT_LE(received.load(), 4 * 800);
}

}  // namespace
}  // namespace olvaris::nats::broadcaster
