// The NATS operations of the Stavelin client against a nats-server of the
// test's own, with a peer that plays the server's services.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/stavelin/nats_request.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::stavelin {
namespace {

using namespace std::chrono_literals;
using nats::testing::LogCapture;
using nats::testing::Peer;
using nats::testing::TempDir;
using nats::testing::TestBroker;
using Headers = std::map<std::string, std::string>;

constexpr const char* kCreateInfo = "components.stavelinserver.olvaris.create-connection-info-requests.v1";
constexpr const char* kHasInfo = "components.stavelinserver.olvaris.has-existing-connection-info-requests.v1";
constexpr const char* kUser = "internal.dbms.user";
constexpr const char* kDatabase = "internal.dbms.database";
constexpr const char* kCategory = "internal.recording.event.category";

// Accepts only strings of exactly 32 characters, each a digit or a lower-case a to f. An id of the
// right length written in upper-case letters still fails, so this pins the lower-case form as well
// as the length.
bool IsHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  return true;
}

// Two ids drawn back to back must differ, a quick check that each call makes a new random id
// rather than reusing one.
TEST(NatsRequestTest, CorrelationIdsAreFreshLowerHex) {
  auto a = createCorrelationId();
  auto b = createCorrelationId();
  EXPECT_TRUE(IsHex32(a)) << a;
  EXPECT_TRUE(IsHex32(b)) << b;
  EXPECT_NE(a, b);
}

// With header version "1.0.0" the builder gives three fields and with "2.0.0" five, the two extra
// ones last. Comparing whole vectors also fixes their order.
TEST(NatsRequestTest, ExtraHeadersOnlyForVersionTwo) {
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(NatsRequestHeaders("c", "hasExistingConnectionInfo", "0.0.1", "1.0.0"),
            (H{{"correlationId", "c"},
               {"messageVersion", "0.0.1"},
               {"applicationInstanceId", "quembra_olvaris:hasExistingConnectionInfo"}}));
  EXPECT_EQ(NatsRequestHeaders("c", "getUserDataRequest", "1.0.0", "2.0.0"),
            (H{{"correlationId", "c"},
               {"messageVersion", "1.0.0"},
               {"applicationInstanceId", "quembra_olvaris:getUserDataRequest"},
               {"headerVersion", "2.0.0"},
               {"messageId", "getUserDataRequest"}}));
}

TEST(NatsRequestTest, NoClientIsAnError) {
  // The fourth constructor argument is the requester. Passing null makes the operation fail before
  // anything is sent, with the fixed text checked below.
  StavelinImpl s("https://localhost:1", "key", nullptr, nullptr, "localhost:2");
  auto r = s.HasExistingConnectionInfo();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "nats client not configured");
}

class NatsOpsTest : public ::testing::Test {
 protected:
  // Builds the chain each test uses: a private broker, a connected client, a requester over it,
  // the implementation under test, and a peer that answers on the five subjects with whatever
  // SetAnswer last stored.
  void SetUp() override {
    // Skips rather than fails on machines without the broker binary, since the fixture starts a
    // real broker.
    if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
    broker_ = std::make_unique<TestBroker>(dir_.Path());
    // A false result from Start is treated as a successful start.
    ASSERT_FALSE(broker_->Start());
    client_ = std::make_unique<nats::Client>();
    client_->Connect(broker_->Url(), "", "", "");
    ASSERT_TRUE(client_->IsConnected());
    requester_ = std::make_unique<NatsClientRequester>(*client_);
    impl_ = std::make_unique<StavelinImpl>("https://localhost:1", "key", nullptr, requester_.get(), "localhost:2");
    peer_ = std::make_unique<Peer>(broker_->Url());
    for (const char* s : {kCreateInfo, kHasInfo, kUser, kDatabase, kCategory}) {
      // Each handler copies its subject into the lambda so it can look up the stored answer for
      // that subject.
      ASSERT_FALSE(peer_->Respond(s, [this, subject = std::string(s)](natsMsg* req) -> natsMsg* {
        std::string answer;
        {
          // answers_ is also written by SetAnswer from the test body, so the answer is copied out
          // under the lock and the reply is built after the lock is released.
          std::lock_guard lk(mu_);
          auto it = answers_.find(subject);
          if (it == answers_.end()) return nullptr;  // silent
          answer = it->second;
        }
        natsMsg* out = nullptr;
        // The answer is addressed to the request's reply subject, which is where the requester
        // waits for it.
        natsMsg_Create(&out, natsMsg_GetReply(req), nullptr, answer.data(), static_cast<int>(answer.size()));
        return out;
      }));
    }
  }
  // Tears down in reverse dependency order: the peer first, then the implementation that holds a
  // raw pointer to the requester, then the requester that holds the client by reference, then the
  // client, and the broker last.
  void TearDown() override {
    peer_.reset();
    impl_.reset();
    requester_.reset();
    client_.reset();
    broker_.reset();
  }
  // Replaces the reply for one subject, so later requests on it get the new text and one test can
  // walk through several replies.
  void SetAnswer(const std::string& subject, const std::string& json) {
    std::lock_guard lk(mu_);
    answers_[subject] = json;
  }

  TempDir dir_;
  std::unique_ptr<TestBroker> broker_;
  std::unique_ptr<nats::Client> client_;
  std::unique_ptr<NatsClientRequester> requester_;
  std::unique_ptr<StavelinImpl> impl_;
  std::unique_ptr<Peer> peer_;
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
};

// This reply uses upper-case keys such as "Exists" and "StatusCode", which still decode because
// reading ignores case. With no request record, the payload sent is "{}".
TEST_F(NatsOpsTest, HasExistingConnectionInfo) {
  SetAnswer(kHasInfo, R"({"Exists":true,"ReplyStatus":{"StatusCode":0}})");
  auto r = impl_->HasExistingConnectionInfo();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  ASSERT_EQ(peer_->Payloads().size(), 1u);
  EXPECT_EQ(peer_->Payloads()[0], "{}");
  // The correlation id is random, so it is checked only for its shape and then removed before the
  // rest is compared exactly.
  Headers h = peer_->Headers()[0];
  EXPECT_TRUE(IsHex32(h["correlationId"])) << h["correlationId"];
  h.erase("correlationId");
  EXPECT_EQ(h, (Headers{{"messageVersion", "0.0.1"},
                        {"applicationInstanceId", "quembra_olvaris:hasExistingConnectionInfo"}}));

  // A nonzero status makes the result an error even though exists is true, and the message shows
  // the code and text as "(4) nope".
  SetAnswer(kHasInfo, R"({"exists":true,"replyStatus":{"statusCode":4,"statusMessage":"nope"}})");
  r = impl_->HasExistingConnectionInfo();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to check existing connection info: (4) nope");
}

TEST_F(NatsOpsTest, CreateConnectionInfo) {
  SetAnswer(kCreateInfo, R"({"connectionInfo":{"applicationVersion":"24.1","authenticationTokenUris":["https://a/t"],
    "blobApiKey":"blob-key","httpsCertificate":"Q0VSVA=="},"replyStatus":{"statusCode":0,"statusMessage":""}})");
  // The second argument becomes endExistingConnections in the payload, and the site name reappears
  // in the written connection file.
  auto r = impl_->CreateConnectionInfo("North site", true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(peer_->Payloads()[0], R"({"endExistingConnections":true})");
  // Version 1 headers, so no headerVersion field is sent.
  EXPECT_EQ(peer_->Headers()[0].count("headerVersion"), 0u);
  EXPECT_EQ(peer_->Headers()[0]["applicationInstanceId"], "quembra_olvaris:createConnectionInfo");
  EXPECT_EQ(utils::json::Write(connectionfile::ToJson(*r)),
            R"({"ApplicationName":"Quembra Stavelin","ApplicationVersion":"24.1",)"
            R"("AuthenticationTokenUri":["https://a/t"],"BlobApiKey":"blob-key","BlobApiUserName":"",)"
            R"("ConnectionFileVersion":"1.0","ContainerType":"mkv","ContentDestinationAsNTPServer":false,)"
            R"("FullStoreAndReadSupport":false,"HttpsCertificate":["Q0VSVA=="],"PublicKey":null,"PublicKeyId":"",)"
            R"("SiteName":"North site","WantEncryption":false})");

  // A reply carrying only a failing status gives the "(code) message" error.
  SetAnswer(kCreateInfo, R"({"replyStatus":{"statusCode":3,"statusMessage":"busy"}})");
  r = impl_->CreateConnectionInfo("North site", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to create connection info: (3) busy");

  // The reply carries an API key: a broken one is reported without quoting it.
  SetAnswer(kCreateInfo, R"({"connectionInfo":{"blobApiKey":"leaky-key", oops}})");
  r = impl_->CreateConnectionInfo("North site", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to decode connection info reply");
}

TEST_F(NatsOpsTest, GetDatabaseUserData) {
  // This reply spells its keys "TableSpaces", "Name" and "FullName" while the table uses lower
  // case; the table-space checks below pass only because reading ignores case.
  SetAnswer(kUser, R"({"replyStatus":{"statusCode":0},"host":"127.0.0.1","port":5432,"username":"u",
    "password":"s3cret","defaultTablespaceName":"ts","databases":[{"name":"cad","fullName":"quembra_olvaris_cad"}],
    "TableSpaces":[{"Name":"ts","FullName":"ts_full"}]})");
  auto r = impl_->GetDatabaseUserData();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->host, "127.0.0.1");
  EXPECT_EQ(r->port, 5432);
  EXPECT_EQ(r->Password, "s3cret");
  ASSERT_EQ(r->databases.size(), 1u);
  EXPECT_EQ(r->databases[0].fullName, "quembra_olvaris_cad");
  ASSERT_EQ(r->TableSpaces.size(), 1u);
  EXPECT_EQ(r->TableSpaces[0].fullName, "ts_full");
  EXPECT_EQ(peer_->Payloads()[0], R"({"componentId":"quembra_olvaris"})");
  Headers h = peer_->Headers()[0];
  h.erase("correlationId");
  EXPECT_EQ(h, (Headers{{"messageVersion", "1.0.0"},
                        {"applicationInstanceId", "quembra_olvaris:getUserDataRequest"},
                        {"headerVersion", "2.0.0"},
                        {"messageId", "getUserDataRequest"}}));

  // Unlike the connection-info errors, this message carries the status code but not the status
  // message.
  SetAnswer(kUser, R"({"replyStatus":{"statusCode":7,"statusMessage":"x"}})");
  r = impl_->GetDatabaseUserData();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to get database user data. Received status code: 7");

  // Neither the error nor the log may quote the password of a broken reply.
  for (const char* broken : {R"({"password":"s3cret-leak", "port": "x"})", R"({"password":"s3cret-leak" bad})"}) {
    SCOPED_TRACE(broken);
    LogCapture logs;
    SetAnswer(kUser, broken);
    r = impl_->GetDatabaseUserData();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to decode database user data reply");
    EXPECT_EQ(logs.Count("s3cret"), 0);
    EXPECT_EQ(logs.Count("failed to decode database user data reply"), 1);
  }
}

TEST_F(NatsOpsTest, CreateDatabase) {
  SetAnswer(kDatabase, R"({"replyStatus":{"statusCode":0},"fullName":"quembra_olvaris_cad"})");
  // CreateDatabase returns only an error value, which is expected to test false on success.
  EXPECT_FALSE(impl_->CreateDatabase("cad"));
  EXPECT_EQ(peer_->Payloads()[0], R"({"componentId":"quembra_olvaris","name":"cad"})");
  EXPECT_EQ(peer_->Headers()[0]["applicationInstanceId"], "quembra_olvaris:createDatabaseRequest");
  EXPECT_EQ(peer_->Headers()[0]["messageId"], "createDatabaseRequest");

  SetAnswer(kDatabase, R"({"replyStatus":{"statusCode":5}})");
  EXPECT_EQ(impl_->CreateDatabase("cad").message(), "failed to create database cad. Received status code: 5");

  // Two requests carry different correlation ids.
  auto hs = peer_->Headers();
  // Headers() holds one entry per request received, so after the two calls above there are exactly
  // two.
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_NE(hs[0]["correlationId"], hs[1]["correlationId"]);
}

TEST_F(NatsOpsTest, AssignEventCategoryRefusesBadIdsBeforeSending) {
  LogCapture logs;
  // The list holds one valid id followed by 0 and -2. The expected text names 0, so the first bad
  // id in list order is the one reported, and it is logged once.
  std::vector<EventCategoryV1> list{{{{"Robbery", "add"}}, 5}, {{{"Robbery", "add"}}, 0}, {{{"Robbery", "add"}}, -2}};
  auto r = impl_->AssignEventCategory(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid event id: 0");
  EXPECT_EQ(logs.Count("\"message\":\"invalid event id: 0\""), 1);
  // A real pause: a request sent after all would reach the peer within it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(peer_->Payloads().empty());
}

TEST_F(NatsOpsTest, AssignEventCategoryStatusComesBackAsReply) {
  // Per-event error keys in lower camel case read like the table's.
  SetAnswer(kCategory, R"({"replyStatus":{"statusCode":2,"statusMessage":"partial"},
    "assignEventCategoriesErrors":[{"eventId":7,"assignErrors":[{"input":{"Robbery":"add"},"errorCode":3}]}]})");
  LogCapture logs;
  // Event 8 has two categories. In the payload they appear as Arson then Theft, the std::map's
  // sorted order, not the order written here.
  std::vector<EventCategoryV1> list{{{{"Robbery", "add"}}, 7}, {{{"Theft", "add"}, {"Arson", "add"}}, 8}};
  auto r = impl_->AssignEventCategory(list);
  // A nonzero status is not an error for this operation: the reply comes back so the caller can
  // read the per-event errors, and exactly one ERROR line naming the operation and the code is
  // logged.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ReplyStatus.StatusCode, 2);
  ASSERT_EQ(r->AssignEventCategoriesErrors.size(), 1u);
  EXPECT_EQ(r->AssignEventCategoriesErrors[0].EventId, 7);
  ASSERT_EQ(r->AssignEventCategoriesErrors[0].assignErrors.size(), 1u);
  EXPECT_EQ(r->AssignEventCategoriesErrors[0].assignErrors[0].ErrorCode, 3);
  EXPECT_EQ(r->AssignEventCategoriesErrors[0].assignErrors[0].Input,
            (std::map<std::string, std::string>{{"Robbery", "add"}}));
  EXPECT_EQ(logs.Count("\"level\":\"ERROR\""), 1);
  EXPECT_EQ(logs.Count("sendEventCategory"), 1);
  EXPECT_EQ(logs.Count("failed to set at least one category for recording events, status code: 2"), 1);
  EXPECT_EQ(peer_->Payloads()[0], R"({"eventCategories":[{"CategoriesToAssign":{"Robbery":"add"},"EventId":7},)"
                                  R"({"CategoriesToAssign":{"Arson":"add","Theft":"add"},"EventId":8}]})");

  // With status 0 the same list succeeds; no log counts are checked for this call.
  SetAnswer(kCategory, R"({"replyStatus":{"statusCode":0}})");
  r = impl_->AssignEventCategory(list);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ReplyStatus.StatusCode, 0);
}

TEST_F(NatsOpsTest, BrokerFailuresAreReturnedAndLogged) {
  // Without the peer nobody listens: every request fails at once.
  peer_.reset();
  // Each case wraps one operation so the loop can check its message and log counts in the same
  // way.
  struct Case {
    const char* name;
    std::function<utils::Error()> call;
    int extraErrorLines;  // logged by the operation besides "Nats request failed"
  };
  // Only the connection-info check logs nothing of its own, so its expected ERROR count is 1; each
  // of the other three logs one more line.
  const Case cases[] = {
      {"user data", [&] { return impl_->GetDatabaseUserData().error(); }, 1},
      {"create database", [&] { return impl_->CreateDatabase("cad"); }, 1},
      {"assign",
       [&] {
         return impl_->AssignEventCategory({{{{"A", "add"}}, 1}}).error();
       },
       1},
      {"has info", [&] { return impl_->HasExistingConnectionInfo().error(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    utils::Error e = c.call();
    // The requester's error text is passed through unchanged rather than wrapped by the operation.
    EXPECT_EQ(e.message(), "No responders available for request");
    EXPECT_EQ(logs.Count("Nats request failed"), 1);
    EXPECT_EQ(logs.Count("\"level\":\"ERROR\""), 1 + c.extraErrorLines);
  }
}

}  // namespace
}  // namespace olvaris::stavelin
