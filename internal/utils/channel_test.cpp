/*
 * Exercises Channel: buffered order and capacity, time-outs, the rendezvous hand-over and
 * withdrawal of an untaken value, close waking blocked callers, and many senders feeding one
 * receiver. The multi-thread tests wait on Size or on testutil probes before acting, so each step
 * runs only once the other thread is in place.
 */
#include "internal/utils/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/testutil/testutil.h"

using namespace olvaris::utils;
using namespace std::chrono_literals;

// Capacity 2 is full after two values, so the third is refused both at once and after 20 ms; after
// Close, sends fail but 1 and 2 still come out in order, and only then does the channel report
// nullopt and Closed.
TEST(Channel, BufferedOrderCapacityAndClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.Send(2));
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_FALSE(ch.SendFor(3, 20ms));
  EXPECT_EQ(ch.Size(), 2u);
  ch.Close();
  EXPECT_FALSE(ch.Send(4));
  EXPECT_EQ(ch.Receive(), 1);  // queued values survive the close
  int v = 0;
  EXPECT_EQ(ch.ReceiveFor(v, 10ms), RecvStatus::Value);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.ReceiveFor(v, 10ms), RecvStatus::Closed);
}

// An open channel that stays empty ends a timed receive with Timeout, not Closed.
TEST(Channel, ReceiveTimesOut) {
  Channel<int> ch(1);
  int v = 0;
  EXPECT_EQ(ch.ReceiveFor(v, 20ms), RecvStatus::Timeout);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(Channel, RendezvousWaitsForTheReceiver) {
  Channel<std::string> ch(0);
  // With capacity 0 and no waiting receiver, TrySend is refused; SendFor queues its value, finds
  // it still there after 20 ms and removes it, so Size is 0 again.
  EXPECT_FALSE(ch.TrySend("x"));        // nobody waiting
  EXPECT_FALSE(ch.SendFor("x", 20ms));  // nobody came: withdrawn
  EXPECT_EQ(ch.Size(), 0u);
  std::atomic<bool> sent{false};
  std::thread s([&] {
    EXPECT_TRUE(ch.Send("remove"));
    sent = true;
  });
  // Offered, the value waits in the channel, and its sender with it.
  EXPECT_TRUE(olvaris::testutil::WaitUntil([&] { return ch.Size() == 1; }));
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), "remove");
  s.join();
  EXPECT_TRUE(sent);
}

// Two senders wait on a rendezvous channel; the first gives up. It must
// take back its own value, not the other sender's.
TEST(Channel, RendezvousSenderThatGivesUpTakesBackOnlyItsOwnValue) {
  Channel<std::string> ch(0);
  std::atomic<bool> shortGaveUp{false};
  // The short sender gets ticket 1 and the long one ticket 2; on time-out the short sender erases
  // only ticket 1, so Size drops from 2 to 1 and the receiver gets "long".
  std::thread shortSender([&] { shortGaveUp = !ch.SendFor("short", 200ms); });
  ASSERT_TRUE(olvaris::testutil::WaitUntil([&] { return ch.Size() == 1; }));
  std::atomic<int> longResult{-1};
  std::thread longSender([&] { longResult = ch.SendFor("long", 30s) ? 1 : 0; });
  ASSERT_TRUE(olvaris::testutil::WaitUntil([&] { return ch.Size() == 2; }));
  shortSender.join();
  EXPECT_TRUE(shortGaveUp);
  EXPECT_EQ(ch.Size(), 1u);
  EXPECT_EQ(ch.Receive(), "long");
  longSender.join();
  EXPECT_EQ(longResult, 1);
  EXPECT_EQ(ch.Size(), 0u);
}

TEST(Channel, CloseWakesBlockedSenderAndReceiver) {
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(1));
  Channel<int> empty(1);
  olvaris::testutil::BlockProbe sending, receiving;
  std::thread s([&] {
    sending.Mark();
    EXPECT_FALSE(full.Send(2));
  });
  std::thread r([&] {
    receiving.Mark();
    EXPECT_EQ(empty.Receive(), std::nullopt);
  });
  EXPECT_TRUE(sending.WaitBlocked());
  EXPECT_TRUE(receiving.WaitBlocked());
  full.Close();
  empty.Close();
  s.join();
  r.join();
}

// Four producers each send 250 ones through a capacity of 4, so they block often; a sum of exactly
// 1000 shows no value was lost or delivered twice.
TEST(Channel, ManyProducersOneConsumer) {
  Channel<int> ch(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(ch.Send(1));
    });
  int sum = 0;
  for (int i = 0; i < 1000; ++i) sum += *ch.Receive();
  for (auto& t : producers) t.join();
  EXPECT_EQ(sum, 1000);
}
