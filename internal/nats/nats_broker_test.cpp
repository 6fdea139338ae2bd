// The client against real nats-server processes: the shared plain and TLS
// brokers of the test run (OLVARIS_TEST_NATS_URL, OLVARIS_TEST_NATS_TLS_*) and
// brokers of the test's own that it stops and restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "internal/nats/detail/message.h"
#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/testutil/testutil.h"

namespace olvaris::nats {
namespace {

using namespace std::chrono_literals;
using detail::CreateNatsMessage;
using testing::AllHeaders;
using testing::LogCapture;
using testing::Peer;
using testing::TempDir;
using testing::TestBroker;

using testutil::Env;

bool HaveNatsServer() { return std::system("command -v nats-server >/dev/null 2>&1") == 0; }

// Keeps receiving from a hub and remembers every publication.
class Collector {
 public:
  // hub_ is declared before l_, so it is already set when l_ is built from hub_->Listen(). The
  // listener exists from construction on, so nothing published after that is missed while the
  // thread starts. Each receive waits at most 50 ms, so the thread sees stop_ within about that
  // long.
  explicit Collector(std::shared_ptr<PublicationBroadcaster> hub) : hub_(std::move(hub)), l_(hub_->Listen()) {
    t_ = std::thread([this] {
      while (!stop_) {
        Publication p;
        if (l_->ReceiveFor(p, 50ms) == utils::RecvStatus::Value) {
          std::lock_guard lk(mu_);
          got_.push_back(std::move(p));
          cv_.notify_all();
        }
      }
    });
  }
  // The thread is joined before Forget, so it no longer receives on l_ when the hub drops the
  // listener.
  ~Collector() {
    stop_ = true;
    t_.join();
    hub_->Forget(l_);
  }
  // Every wake-up scans the whole list from the start, so a message that arrived before the call
  // is found at once. It returns the first match, or nothing once `timeout` has passed.
  std::optional<Publication> WaitFor(const std::string& message, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    std::optional<Publication> found;
    cv_.wait_for(lk, timeout, [&] {
      for (auto& p : got_) {
        if (p.Message == message) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Duplicates are counted, not collapsed; the tests use this to show that a subject is not
  // subscribed twice.
  int Count(const std::string& message) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (auto& p : got_) n += p.Message == message ? 1 : 0;
    return n;
  }

 private:
  std::shared_ptr<PublicationBroadcaster> hub_;
  PublicationBroadcaster::Listener l_;
  std::atomic<bool> stop_{false};
  std::thread t_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Publication> got_;
};

// The answer goes to the request's reply subject. With headers, it carries fixed values that
// differ from the request's, so a test can check that the answer's own headers come back. Without
// headers, it is a bare library message and ExtractNatsHeader reads every field as empty.
natsMsg* Answer(natsMsg* req, const std::string& payload, bool withHeaders) {
  natsMsg* out = nullptr;
  if (withHeaders) {
    out = CreateNatsMessage(natsMsg_GetReply(req), payload, "answer-cid", "9.9.9", "server:answer");
  } else {
    natsMsg_Create(&out, natsMsg_GetReply(req), nullptr, payload.data(), static_cast<int>(payload.size()));
  }
  return out;
}

// The flush sends the message to the broker before the caller starts waiting for it.
void PublishRaw(natsConnection* nc, const std::string& subject, const std::string& payload) {
  natsMsg* m = CreateNatsMessage(subject, payload, "pub-cid", "1.0.0", "server:events");
  ASSERT_EQ(natsConnection_PublishMsg(nc, m), NATS_OK);
  natsMsg_Destroy(m);
  natsConnection_Flush(nc);
}

// ---- the shared plain broker ---------------------------------------------

class NatsBrokerTest : public ::testing::Test {
 protected:
  // The subject is made unique by process id and test name, so test runs sharing the one broker do
  // not receive each other's messages.
  void SetUp() override {
    url_ = Env("OLVARIS_TEST_NATS_URL");
    if (url_.empty()) GTEST_SKIP() << "OLVARIS_TEST_NATS_URL not set (scripts/test.sh starts nats-server)";
    subject_ =
        "test." + std::to_string(::getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Connect blocks until a connection is made, so the client must be connected as soon as it
  // returns.
  void ConnectClient(Client& c) {
    c.Connect(url_, "", "", "");
    ASSERT_TRUE(c.IsConnected());
  }
  std::string url_;
  std::string subject_;
};

// The counter gives the first request an answer with headers and the second one without. The
// second Connect on a connected client only logs "already connected" and makes no new connection.
TEST_F(NatsBrokerTest, RequestSendsHeadersAndReturnsAnswer) {
  LogCapture logs;
  Peer peer(url_);
  std::atomic<int> n{0};
  ASSERT_FALSE(peer.Respond(subject_, [&](natsMsg* req) { return Answer(req, "answer", n++ == 0); }));
  Client c;
  ConnectClient(c);
  EXPECT_EQ(logs.Count("Connecting without authentication to Nats broker"), 1);
  EXPECT_EQ(logs.Count("\"message\":\"Nats broker connected\""), 1);
  c.Connect(url_, "", "", "");
  EXPECT_EQ(logs.Count("Nats broker already connected"), 1);

  // First answer carries headers, the second none.
  auto r1 = c.Request(subject_, "{\"a\":1}", "cid1", "1.0.0", "quembra_olvaris:m1", HeaderV2{"2.0.0", "m1"});
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->Message, "answer");
  // An answer's Subject is the inbox it came back on, not the subject that was asked.
  EXPECT_TRUE(r1->Subject.rfind("_INBOX.", 0) == 0) << r1->Subject;
  EXPECT_EQ(r1->Header.CorrelationId, "answer-cid") << "an answer with another correlation id is accepted";
  EXPECT_EQ(r1->Header.MessageVersion, "9.9.9");
  EXPECT_EQ(r1->Header.ApplicationInstanceId, "server:answer");

  // Header version "1.0.0" is not "2.0.0", so headerVersion and messageId are not sent; seen[1]
  // below has only three keys. The headerless answer reads HeaderVersion as present but empty.
  auto r2 = c.Request(subject_, "{}", "cid2", "0.0.1", "quembra_olvaris:m2", HeaderV2{"1.0.0", "m2"});
  ASSERT_TRUE(r2.ok()) << r2.error().message();
  EXPECT_EQ(r2->Header.CorrelationId, "");
  EXPECT_EQ(r2->Header.HeaderVersion, std::optional<std::string>(""));

  // The peer records the headers of each request in the order they arrived, one map per message.
  auto seen = peer.Headers();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::map<std::string, std::string>{{"correlationId", "cid1"},
                                                         {"messageVersion", "1.0.0"},
                                                         {"applicationInstanceId", "quembra_olvaris:m1"},
                                                         {"headerVersion", "2.0.0"},
                                                         {"messageId", "m1"}}));
  EXPECT_EQ(seen[1], (std::map<std::string, std::string>{{"correlationId", "cid2"},
                                                         {"messageVersion", "0.0.1"},
                                                         {"applicationInstanceId", "quembra_olvaris:m2"}}));
  EXPECT_EQ(peer.Payloads()[0], "{\"a\":1}");
  EXPECT_EQ(logs.Count("Requesting..."), 2);
  EXPECT_EQ(logs.Count("Requester received response"), 2);
}

// ".nobody" has no subscriber, so the broker refuses at once, within 300 ms. ".silent" is
// subscribed but never answered, so the request fails only after the 400 ms requestTimeout; the
// 350 ms to 3 s window leaves room for scheduling.
TEST_F(NatsBrokerTest, RequestFailures) {
  Peer peer(url_);
  ASSERT_FALSE(peer.Respond(subject_ + ".silent", nullptr));
  Tuning t;
  t.requestTimeout = 400ms;
  Client c(t);
  ConnectClient(c);
  struct Case {
    std::string subject;
    std::chrono::milliseconds atLeast, atMost;
    std::string error;
  };
  const Case cases[] = {
      {subject_ + ".nobody", 0ms, 300ms, "No responders available for request"},
      {subject_ + ".silent", 350ms, 3000ms, "Timeout"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.subject);
    // A capture per case, so each case counts only its own failure line.
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    auto r = c.Request(cs.subject, "{}", "cid", "1.0.0", "app", HeaderV2{});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), cs.error);
    EXPECT_GE(took, cs.atLeast);
    EXPECT_LE(took, cs.atMost);
    EXPECT_EQ(logs.Count("Nats request failed"), 1);
  }
}

// A second Subscribe on the same subject returns the existing hub. The broadcaster is initialised
// once, but the subscribing line is logged on both calls.
TEST_F(NatsBrokerTest, SubscribeTwiceGivesOneHubAndOneDelivery) {
  LogCapture logs;
  Client c;
  ConnectClient(c);
  auto s1 = c.Subscribe(subject_);
  auto s2 = c.Subscribe(subject_);
  ASSERT_FALSE(s1.error) << s1.error.message();
  ASSERT_FALSE(s2.error);
  ASSERT_EQ(s1.broadcaster, s2.broadcaster);
  EXPECT_EQ(logs.Count("No previous subscription found for. Initializing broadcaster."), 1);
  EXPECT_EQ(logs.Count("Subscribing on"), 2);

  Collector col(s1.broadcaster);
  Peer peer(url_);
  // The subscription reaches the broker a moment after Subscribe returns,
  // and the hub never waits for a listener that is not receiving just then:
  // each step publishes fresh messages until one arrives.
  auto publishUntilSeen = [&](const std::string& stem) -> std::optional<Publication> {
    // At most 50 rounds of 100 ms, so about 5 s before giving up. Each round uses a fresh message
    // text, so a late delivery of an earlier round cannot match.
    for (int i = 0; i < 50; ++i) {
      const std::string m = stem + "-" + std::to_string(i);
      PublishRaw(peer.Nc(), subject_, m);
      if (auto p = col.WaitFor(m, 100ms)) return p;
    }
    return std::nullopt;
  };
  // The probe shows that the subscription is live before the measured event is sent.
  ASSERT_TRUE(publishUntilSeen("probe"));
  auto p = publishUntilSeen("event");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Subject, subject_);
  EXPECT_EQ(p->Header.CorrelationId, "pub-cid");
  EXPECT_EQ(p->Header.ApplicationInstanceId, "server:events");
  // Deliveries keep their order: a second copy of the event would have come
  // before a later message.
  ASSERT_TRUE(publishUntilSeen("after"));
  // "after" was published later than the event and has already arrived. Because deliveries keep
  // their order, any second copy of the event would be counted by now.
  EXPECT_EQ(col.Count(p->Message), 1);
  EXPECT_TRUE(logs.WaitFor("Subscriber received message", 1s));
}

TEST_F(NatsBrokerTest, PublishAndReply) {
  LogCapture logs;
  Client c;
  ConnectClient(c);
  Peer peer(url_);
  ASSERT_FALSE(peer.Respond(subject_ + ".pub", nullptr));

  // The peer subscribed ".pub" without answering, which records what the client sent. WaitUntil
  // polls every 20 ms for up to 2 s.
  ASSERT_FALSE(c.Publish(subject_ + ".pub", "hello", "cid-p", "1.0.0", "quembra_olvaris:p"));
  testutil::WaitUntil([&] { return !peer.Payloads().empty(); }, 2s, 20ms);
  ASSERT_EQ(peer.Payloads(), std::vector<std::string>{"hello"});
  EXPECT_EQ(peer.Headers()[0], (std::map<std::string, std::string>{{"correlationId", "cid-p"},
                                                                   {"messageVersion", "1.0.0"},
                                                                   {"applicationInstanceId", "quembra_olvaris:p"}}));
  EXPECT_EQ(logs.Count("Publishing on:"), 1);

  Header seen;
  // The callback runs on a library thread. `seen` is read only after the reply has come back, so
  // the write to it comes first.
  ASSERT_FALSE(c.Reply(subject_ + ".svc", [&](const std::string& payload, const Header& h) {
    seen = h;
    return ReplyAnswer{"re:" + payload, "reply-cid", "2.0.0", "quembra_olvaris:reply"};
  }));
  // The reply's subscription reaches the broker a moment after Reply
  // returns; until then the broker tells at once that nobody answers.
  natsMsg* req = CreateNatsMessage(subject_ + ".svc", "ping", "req-cid", "1.0.0", "server:req");
  natsMsg* reply = nullptr;
  natsStatus asked = NATS_OK;
  // Only NATS_NO_RESPONDERS is retried, meaning the reply's subscription is not yet known to the
  // broker. Any other status ends the loop, and each try waits up to 5 s for the answer.
  testutil::WaitUntil([&] {
    asked = natsConnection_RequestMsg(&reply, peer.Nc(), req, 5000);
    return asked != NATS_NO_RESPONDERS;
  });
  natsMsg_Destroy(req);
  ASSERT_EQ(asked, NATS_OK);
  EXPECT_EQ(std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), "re:ping");
  EXPECT_EQ(AllHeaders(reply),
            (std::map<std::string, std::string>{{"correlationId", "reply-cid"},
                                                {"messageVersion", "2.0.0"},
                                                {"applicationInstanceId", "quembra_olvaris:reply"}}));
  natsMsg_Destroy(reply);
  EXPECT_EQ(seen.CorrelationId, "req-cid");
  EXPECT_EQ(logs.Count("Subscribing with reply on"), 1);
  EXPECT_EQ(logs.Count("Replier received a message: ping. Sending response..."), 1);
}

// ---- brokers of the test's own ---------------------------------------------

class NatsLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNatsServer()) GTEST_SKIP() << "nats-server not installed";
  }
  // The certificate paths are empty, so the client connects without TLS.
  Settings Plain(const TestBroker& b) { return Settings{b.Url(), "", "", ""}; }
  TempDir dir_;
};

// connectRetry is 300 ms, so two failed attempts fit well within the 5 s wait below.
TEST_F(NatsLifecycleTest, BrokerDownAtStartIsRetriedAndQueuedWorkCatchesUp) {
  LogCapture logs;
  TestBroker broker(dir_.Path());
  Tuning t;
  t.connectRetry = 300ms;
  Client c(t);

  // Before any connection: the hub is there, the subscription waits for the
  // connect, the publication is queued.
  auto sub = c.Subscribe("ev");
  // Subscribe fails without a connection but still returns the hub, and the subject stays
  // registered for the next connect.
  ASSERT_TRUE(sub.error);
  ASSERT_NE(sub.broadcaster, nullptr);
  Collector col(sub.broadcaster);
  EXPECT_EQ(c.Publish("ev", "queued", "cid-q", "1.0.0", "quembra_olvaris:q").message(), "not connected to Nats broker");

  c.Start(Plain(broker));
  ASSERT_TRUE(logs.WaitFor("Failed to connect to Nats broker.", 5s, 2));
  EXPECT_GE(logs.Count("Retrying to connect to Nats broker..."), 1);
  // A request is not queued; it fails at once while there is no connection.
  auto r = c.Request("x", "{}", "cid", "1.0.0", "app", HeaderV2{});
  EXPECT_EQ(r.error().message(), "failed to request, not connected to nats broker");

  ASSERT_FALSE(broker.Start());
  ASSERT_TRUE(c.WaitConnected(10s));
  // The queued publication only reaches the collector if the subscription is restored on connect
  // before the queue is sent.
  auto p = col.WaitFor("queued", 5s);
  ASSERT_TRUE(p.has_value()) << "the queued publication must reach the subscription made on connect";
  EXPECT_EQ(p->Header.CorrelationId, "cid-q");
  EXPECT_EQ(p->Header.MessageVersion, "1.0.0");
  // The queued message was built without the v2 fields, so it arrives with an empty headerVersion.
  EXPECT_EQ(p->Header.HeaderVersion, std::optional<std::string>(""));
  EXPECT_TRUE(logs.WaitFor("Readded the following subscriptions:", 2s));
  EXPECT_TRUE(logs.WaitFor("Re-added the following publications:", 2s));
  // WaitConnected above took the one flag of this connect; no further flag comes until the next
  // connect.
  EXPECT_FALSE(c.WaitConnected(10ms)) << "one flag per connect";
}

// A short reconnectWait lets the library's own reconnect reach the restarted broker. A second
// "connected" line with no "closed" line means the connection was reconnected rather than
// replaced.
TEST_F(NatsLifecycleTest, BrokerRestartReconnectsAndKeepsSubscription) {
  LogCapture logs;
  TestBroker broker(dir_.Path());
  ASSERT_FALSE(broker.Start());
  Tuning t;
  t.reconnectWait = 200ms;
  t.reconnectJitter = 10ms;
  Client c(t);
  c.Start(Plain(broker));
  ASSERT_TRUE(c.WaitConnected(10s));
  auto sub = c.Subscribe("ev");
  ASSERT_FALSE(sub.error);
  Collector col(sub.broadcaster);

  broker.Stop();
  ASSERT_TRUE(logs.WaitFor("Got disconnected from Nats broker. Reason: Nats broker is down", 5s));
  auto r = c.Request("x", "{}", "cid", "1.0.0", "app", HeaderV2{});
  EXPECT_EQ(r.error().message(), "failed to request, not connected to nats broker");

  ASSERT_FALSE(broker.Start());
  ASSERT_TRUE(c.WaitConnected(10s));
  EXPECT_EQ(logs.Count("\"message\":\"Nats broker connected\""), 2);
  EXPECT_EQ(logs.Count("Nats broker connection closed."), 0);

  Peer peer(broker.Url());
  PublishRaw(peer.Nc(), "ev", "after-restart");
  ASSERT_TRUE(col.WaitFor("after-restart", 5s).has_value());
  // A real pause: a doubled subscription shows as a second copy within it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(col.Count("after-restart"), 1) << "the surviving subscription must not be doubled";
}

// With maxReconnect set to 1, the library gives the connection up while the broker is down. The
// connect task then starts over, and the subscription and the reply must both work on the new
// connection.
TEST_F(NatsLifecycleTest, ConnectionGivenUpIsReplacedWithSubscriptionsAndReplies) {
  LogCapture logs;
  TestBroker broker(dir_.Path());
  ASSERT_FALSE(broker.Start());
  Tuning t;
  t.maxReconnect = 1;
  t.reconnectWait = 100ms;
  t.reconnectJitter = 10ms;
  t.connectRetry = 300ms;
  Client c(t);
  c.Start(Plain(broker));
  ASSERT_TRUE(c.WaitConnected(10s));
  auto sub = c.Subscribe("ev");
  ASSERT_FALSE(sub.error);
  ASSERT_FALSE(c.Reply("svc", [](const std::string& p, const Header&) {
    return ReplyAnswer{"re:" + p, "c", "1", "a"};
  }));
  Collector col(sub.broadcaster);

  broker.Stop();
  ASSERT_TRUE(logs.WaitFor("Nats broker connection closed.", 10s));
  ASSERT_TRUE(logs.WaitFor("Nats client closed unexpectedly, restarting...", 5s));
  ASSERT_TRUE(logs.WaitFor("Failed to connect to Nats broker.", 5s));

  ASSERT_FALSE(broker.Start());
  ASSERT_TRUE(c.WaitConnected(10s));
  ASSERT_TRUE(logs.WaitFor("Re-added the following replies:", 2s));

  Peer peer(broker.Url());
  PublishRaw(peer.Nc(), "ev", "on-new-connection");
  EXPECT_TRUE(col.WaitFor("on-new-connection", 5s).has_value());
  natsMsg* reply = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&reply, peer.Nc(), "svc", "x", 5000), NATS_OK);
  EXPECT_EQ(std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), "re:x");
  natsMsg_Destroy(reply);
}

// ---- TLS ----------------------------------------------------------------

class NatsTlsTest : public ::testing::Test {
 protected:
  // The test is skipped unless all four settings are given.
  void SetUp() override {
    url_ = Env("OLVARIS_TEST_NATS_TLS_URL");
    ca_ = Env("OLVARIS_TEST_NATS_TLS_CA");
    cert_ = Env("OLVARIS_TEST_NATS_TLS_CERT");
    key_ = Env("OLVARIS_TEST_NATS_TLS_KEY");
    if (url_.empty() || ca_.empty() || cert_.empty() || key_.empty()) {
      GTEST_SKIP() << "OLVARIS_TEST_NATS_TLS_* not set (scripts/test.sh starts the TLS broker)";
    }
  }
  std::string url_, ca_, cert_, key_;
};

// All three paths are set, so TLS is used. The "no responders" error shows that the broker
// answered over that connection.
TEST_F(NatsTlsTest, ClientCertificateAccepted) {
  LogCapture logs;
  Client c;
  c.Start(Settings{url_, cert_, key_, ca_});
  ASSERT_TRUE(c.WaitConnected(10s));
  EXPECT_EQ(logs.Count("Connecting with tls to Nats broker on"), 1);
  auto r = c.Request("tls.nobody", "{}", "cid", "1.0.0", "app", HeaderV2{});
  EXPECT_EQ(r.error().message(), "No responders available for request");
}

// The library's threads outlive a destroyed client and free its TLS context
// later; a program that returns from main must not let OpenSSL's clean-up at
// exit run under them. A checker registered before any connection runs after
// the library's own exit handler and finds no thread of the library left.
TEST_F(NatsTlsTest, ExitWaitsForTheLibraryThreads) {
  // The threadsafe style runs the child in a fresh process, not a fork of this one, whose library
  // threads would not be copied into the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Settings settings{url_, cert_, key_, ca_};
  EXPECT_EXIT(
      {
        static std::size_t baseline = testutil::ThreadCount();
        // A thread that has just returned may still be listed for a moment;
        // the library's own threads never end unless the library is closed.
        std::atexit(
            [] { std::_Exit(testutil::WaitUntil([] { return testutil::ThreadCount() <= baseline; }, 3s) ? 0 : 3); });
        {
          Client c;
          c.Start(settings);
          if (!c.WaitConnected(10s)) std::_Exit(2);
          (void)c.Request("tls.nobody", "{}", "cid", "1.0.0", "app", HeaderV2{});
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each case must log at least two failures, showing that a refused handshake is followed by
// another attempt after connectRetry, here 200 ms.
TEST_F(NatsTlsTest, RefusedHandshakesAreRetried) {
  TempDir dir;
  auto rogue = testing::MakeTestPki(dir.Path());
  ASSERT_TRUE(rogue.ok()) << rogue.error().message();
  struct Case {
    const char* name;
    Settings settings;
    const char* connecting;
  };
  const Case cases[] = {
      {"client certificate of another authority",
       {url_, rogue->clientCert, rogue->clientKey, ca_},
       "Connecting with tls to Nats broker on"},
      {"server not trusted", {url_, cert_, key_, rogue->caCert}, "Connecting with tls to Nats broker on"},
      {"no client certificate", {url_, "", key_, ca_}, "Connecting without authentication to Nats broker"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    LogCapture logs;
    Tuning t;
    t.connectRetry = 200ms;
    Client c(t);
    c.Start(cs.settings);
    EXPECT_TRUE(logs.WaitFor("Failed to connect to Nats broker.", 10s, 2));
    EXPECT_FALSE(c.IsConnected());
    EXPECT_GE(logs.Count(cs.connecting), 2);
  }
}

}  // namespace
}  // namespace olvaris::nats
