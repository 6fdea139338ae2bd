// What the client does without a broker: message headers, the disconnect
// reason, and the answers while not connected.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/nats/detail/message.h"
#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"

namespace olvaris::nats {
namespace {

using namespace std::chrono_literals;
using detail::CreateNatsMessage;
using detail::DisconnectReason;
using detail::ExtractNatsHeader;

// Returns nullopt both when the lookup fails and when the key has no value, so a check can compare
// against an expected string or call has_value.
std::optional<std::string> HeaderValue(natsMsg* m, const char* key) {
  const char* v = nullptr;
  if (natsMsgHeader_Get(m, key, &v) != NATS_OK || v == nullptr) return std::nullopt;
  return std::string(v);
}

TEST(NatsMessageTest, HeadersWrittenPerRequestKind) {
  struct Case {
    const char* name;
    std::optional<std::string> headerVersion, messageId;
    bool withV2;
  };
  // The third case passes a version without an id and still expects only the base headers:
  // headerVersion and messageId appear only when both values are given.
  const Case cases[] = {
      {"base only", std::nullopt, std::nullopt, false},
      {"both extra values", "2.0.0", "getUserDataRequest", true},
      {"extra version without id", "2.0.0", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    natsMsg* m = CreateNatsMessage("a.b", "{}", "cid", "1.0.0", "quembra_olvaris:x", c.headerVersion, c.messageId);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(natsMsg_GetSubject(m)), "a.b");
    EXPECT_EQ(std::string(natsMsg_GetData(m), natsMsg_GetDataLength(m)), "{}");
    EXPECT_EQ(HeaderValue(m, "correlationId"), "cid");
    EXPECT_EQ(HeaderValue(m, "messageVersion"), "1.0.0");
    EXPECT_EQ(HeaderValue(m, "applicationInstanceId"), "quembra_olvaris:x");
    EXPECT_EQ(HeaderValue(m, "headerVersion").has_value(), c.withV2);
    EXPECT_EQ(HeaderValue(m, "messageId").has_value(), c.withV2);
    const char** keys = nullptr;
    int n = 0;
    // natsMsgHeader_Keys allocates the key array, and the caller frees that array with free.
    ASSERT_EQ(natsMsgHeader_Keys(m, &keys, &n), NATS_OK);
    free(keys);
    // There are three base headers (correlationId, messageVersion, applicationInstanceId), plus
    // headerVersion and messageId when withV2 holds, giving 5.
    EXPECT_EQ(n, c.withV2 ? 5 : 3);

    Header h = ExtractNatsHeader(m);
    EXPECT_EQ(h.CorrelationId, "cid");
    EXPECT_EQ(h.MessageVersion, "1.0.0");
    EXPECT_EQ(h.ApplicationInstanceId, "quembra_olvaris:x");
    // ExtractNatsHeader always fills both optional fields and uses "" for a missing header, so
    // here a missing header and an empty one read the same.
    ASSERT_TRUE(h.HeaderVersion.has_value());
    ASSERT_TRUE(h.MessageId.has_value());
    EXPECT_EQ(*h.HeaderVersion, c.withV2 ? "2.0.0" : "");
    EXPECT_EQ(*h.MessageId, c.withV2 ? "getUserDataRequest" : "");
    natsMsg_Destroy(m);
  }
}

TEST(NatsMessageTest, MessageWithoutHeadersReadsAsEmptyTexts) {
  // nats_Open must run before the library is used directly; -1 selects the library's default lock
  // spin count.
  ASSERT_EQ(nats_Open(-1), NATS_OK);
  natsMsg* m = nullptr;
  // A message built with natsMsg_Create carries no headers at all, unlike those from
  // CreateNatsMessage.
  ASSERT_EQ(natsMsg_Create(&m, "s", nullptr, "x", 1), NATS_OK);
  Header h = ExtractNatsHeader(m);
  EXPECT_EQ(h.CorrelationId, "");
  EXPECT_EQ(h.MessageVersion, "");
  EXPECT_EQ(h.ApplicationInstanceId, "");
  EXPECT_EQ(h.HeaderVersion, std::optional<std::string>(""));
  EXPECT_EQ(h.MessageId, std::optional<std::string>(""));
  natsMsg_Destroy(m);
}

TEST(NatsMessageTest, DisconnectReason) {
  // No reason gives empty text, and "EOF" maps to a fixed broker-down text. Any other reason is
  // quoted with its inner quotes escaped, so say "hi" becomes "say \"hi\"".
  EXPECT_EQ(DisconnectReason(std::nullopt), "");
  EXPECT_EQ(DisconnectReason(std::string("EOF")), " Reason: Nats broker is down");
  EXPECT_EQ(DisconnectReason(std::string("stale connection")), " Reason: \"stale connection\"");
  EXPECT_EQ(DisconnectReason(std::string("say \"hi\"")), " Reason: \"say \\\"hi\\\"\"");
}

// Each default is pinned here, so any change to Tuning's defaults has to be made in this test too.
TEST(NatsClientTest, DefaultTuningIsTheProductionSetting) {
  Tuning t;
  EXPECT_EQ(t.connectRetry, 10s);
  EXPECT_EQ(t.maxReconnect, 60);
  EXPECT_EQ(t.reconnectWait, 2s);
  EXPECT_EQ(t.reconnectJitter, 100ms);
  EXPECT_EQ(t.reconnectJitterTls, 1s);
  EXPECT_EQ(t.connectTimeout, 2s);
  EXPECT_EQ(t.pingInterval, 2min);
  EXPECT_EQ(t.maxPingsOut, 2);
  EXPECT_EQ(t.reconnectBufSize, 8388608);
  EXPECT_EQ(t.requestTimeout, 5s);
}

TEST(NatsClientTest, NotConnectedAnswers) {
  // This Client never went through Setup and has no connection.
  Client c;
  auto start = std::chrono::steady_clock::now();
  auto r = c.Request("x", "{}", "cid", "1.0.0", "app", HeaderV2{"2.0.0", "m"});
  // The not-connected answer must come at once, not after the request timeout, which defaults to
  // 5s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to request, not connected to nats broker");

  // The exact texts are pinned, including their different capitalisation of "nats"/"Nats".
  EXPECT_EQ(c.Publish("x", "p", "cid", "1.0.0", "app").message(), "not connected to Nats broker");

  // Subscribing while disconnected still hands out a broadcaster along with an error. A second
  // call for the same subject returns the same broadcaster.
  auto s1 = c.Subscribe("x");
  auto s2 = c.Subscribe("x");
  ASSERT_NE(s1.broadcaster, nullptr);
  EXPECT_TRUE(s1.error);
  EXPECT_EQ(s1.broadcaster, s2.broadcaster);

  // Reply reports an error while disconnected, but replies.cpp still records the callback for the
  // subject.
  EXPECT_TRUE(c.Reply("y", [](const std::string&, const Header&) { return ReplyAnswer{}; }));
  EXPECT_FALSE(c.IsConnected());
  EXPECT_FALSE(c.WaitConnected(10ms));
}

}  // namespace
}  // namespace olvaris::nats

namespace olvaris::nats {
namespace {

// Setup returns the first Client on every later call, and it ignores the settings those calls
// pass.
TEST(NatsClientTest, SetupMakesOneClientPerProcess) {
  const int port = testing::FreePort();  // nothing listens: the connect task just keeps trying
  Client& a = nats::Setup(Settings{"nats://127.0.0.1:" + std::to_string(port), "", "", ""});
  Client& b = nats::Setup(Settings{"nats://127.0.0.1:1", "", "", ""});
  Client& c = nats::Setup();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a, &c);
  EXPECT_FALSE(a.IsConnected());
}

}  // namespace
}  // namespace olvaris::nats
