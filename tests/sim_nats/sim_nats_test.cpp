// The simulator's NATS services, driven by the component's own NATS client
// and Stavelin operations, on a broker of the test's own.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "internal/nats/nats.h"
#include "internal/nats/testing/broker.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"
#include "internal/utils/encoding.h"

namespace olvaris {
namespace {

using namespace std::chrono_literals;
using utils::json::Json;

// The not-before and not-after times (Unix seconds) of a base64 PEM
// certificate, or nothing when it is not one.
std::optional<std::pair<std::time_t, std::time_t>> Validity(const std::string& base64Pem) {
  // A string that is not valid base64 returns nothing here, before any OpenSSL call is made.
  auto pem = utils::Base64Decode(base64Pem);
  if (!pem.ok()) return std::nullopt;
  // Each unique_ptr owns its OpenSSL object and frees it with the matching free function, so every
  // early return below releases them. The BIO reads straight from pem's buffer, which lives until
  // the function returns.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  // A decoded text that holds no PEM certificate leaves cert null.
  if (!cert) return std::nullopt;
  std::tm from{}, to{};
  // ASN1_TIME_to_tm returns 1 on success. If either bound fails, the result is nothing rather than
  // a pair with one bound missing.
  if (ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &from) != 1 ||
      ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &to) != 1)
    return std::nullopt;
  // timegm reads each tm as UTC, so both values compare directly with std::time(nullptr). For
  // example, a notAfter of 2030-05-06T07:08:09Z gives 1904281689, which is the value the expiry
  // test expects.
  return std::make_pair(timegm(&from), timegm(&to));
}

// Each test gets its own broker in a temporary folder and a client connected to it. It also gets a
// StavelinImpl whose NATS requests go through requester_. The simulator is started per test by
// StartSim on that same broker.
class SimNatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when nats-server is not on PATH. GTEST_SKIP in SetUp also
    // keeps the test body from running.
    if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
    broker_ = std::make_unique<nats::testing::TestBroker>(dir_.Path());
    // Start returns an error value, so false means the broker is running.
    ASSERT_FALSE(broker_->Start());
    client_ = std::make_unique<nats::Client>();
    client_->Connect(broker_->Url(), "", "", "");
    // Connect's own result is not checked, so whether the client connected is read from
    // IsConnected instead.
    ASSERT_TRUE(client_->IsConnected());
    // requester_ holds *client_ and impl_ holds requester_.get(). Members are destroyed in reverse
    // order, so impl_ goes first, then requester_, then client_, and none outlives what it uses.
    requester_ = std::make_unique<stavelin::NatsClientRequester>(*client_);
    impl_ = std::make_unique<stavelin::StavelinImpl>("https://localhost:1", "key", nullptr, requester_.get(),
                                                     "localhost:2");
  }
  // A failed ASSERT here ends only this helper. The calling test goes on unless it wraps the call
  // in ASSERT_NO_FATAL_FAILURE.
  void StartSim(const Json& scenario) {
    testutil::SimOptions o;
    o.natsUrl = broker_->Url();
    auto e = sim_.Start(scenario, o);
    ASSERT_FALSE(e) << e.message();
  }
  // Keeps the simulator's journal entries of kind "nats" for one subject, in journal order.
  // value() with defaults means entries without those keys are skipped instead of throwing.
  std::vector<Json> NatsJournal(const std::string& subject) {
    std::vector<Json> out;
    for (auto& j : sim_.Journal())
      if (j.value("kind", "") == "nats" && j.value("subject", "") == subject) out.push_back(j);
    return out;
  }

  nats::testing::TempDir dir_;
  std::unique_ptr<nats::testing::TestBroker> broker_;
  std::unique_ptr<nats::Client> client_;
  std::unique_ptr<stavelin::NatsClientRequester> requester_;
  std::unique_ptr<stavelin::StavelinImpl> impl_;
  testutil::SimProcess sim_;
};

// With an empty scenario, every request gets the simulator's default answer. Each request also
// shows up once in the journal with the headers the component's client wrote.
TEST_F(SimNatsTest, DefaultAnswersAndJournalWithHeaders) {
  StartSim(Json::object());
  auto user = impl_->GetDatabaseUserData();
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->host, "127.0.0.1");
  EXPECT_FALSE(impl_->CreateDatabase("cad"));
  auto has = impl_->HasExistingConnectionInfo();
  ASSERT_TRUE(has.ok());
  EXPECT_FALSE(*has);
  auto info = impl_->CreateConnectionInfo("Site", false);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->BlobApiKey, "sim-blob-api-key");

  auto j = NatsJournal("internal.dbms.user");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["headers"]["headerVersion"], "2.0.0");
  EXPECT_EQ(j[0]["headers"]["messageId"], "getUserDataRequest");
  EXPECT_EQ(j[0]["headers"]["applicationInstanceId"], "quembra_olvaris:getUserDataRequest");
  EXPECT_EQ(j[0]["json"]["componentId"], "quembra_olvaris");
  auto h = NatsJournal("components.stavelinserver.olvaris.has-existing-connection-info-requests.v1");
  ASSERT_EQ(h.size(), 1u);
  // This request carries exactly three headers and the literal body "{}", unlike the user-data
  // request with its richer header set.
  EXPECT_EQ(h[0]["headers"].size(), 3u);
  EXPECT_EQ(h[0]["body"], "{}");
  EXPECT_EQ(NatsJournal("internal.dbms.database")[0]["json"]["name"], "cad");
}

TEST_F(SimNatsTest, ConfiguredAnswersReloadAndFaults) {
  Json scenario = Json::parse(R"({"nats":{
    "replies":{"internal.dbms.user":{"replyStatus":{"statusCode":0},"host":"db.local","port":6543,
                                      "username":"olv","password":"pw"}},
    "eventCategory":{"statusCode":2,"failures":[{"eventId":7,"category":"Robbery","errorCode":12},
                                                 {"eventId":99,"category":"X","errorCode":1}]}}})");
  StartSim(scenario);
  auto user = impl_->GetDatabaseUserData();
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->host, "db.local");
  EXPECT_EQ(user->port, 6543);
  EXPECT_EQ(user->Password, "pw");

  // Event 7 gets Robbery and Theft, and event 8 gets Theft. The scenario fails events 7 and 99,
  // but only 7 is in this request, so one error comes back and 99 is dropped.
  std::vector<stavelin::EventCategoryV1> list{{{{"Robbery", "add"}, {"Theft", "add"}}, 7}, {{{"Theft", "add"}}, 8}};
  auto r = impl_->AssignEventCategory(list);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ReplyStatus.StatusCode, 2);
  ASSERT_EQ(r->AssignEventCategoriesErrors.size(), 1u) << "only events of the request fail";
  EXPECT_EQ(r->AssignEventCategoriesErrors[0].EventId, 7);
  EXPECT_EQ(r->AssignEventCategoriesErrors[0].assignErrors[0].ErrorCode, 12);
  auto j = NatsJournal("internal.recording.event.category");
  ASSERT_EQ(j.size(), 1u);
  // The journal holds the request as it was sent: two assignments, the second for event 8.
  EXPECT_EQ(j[0]["assignments"].size(), 2u);
  EXPECT_EQ(j[0]["assignments"][1]["eventId"], 8);

  // Status 3 names the locked events; a silent or broken answer per fault.
  scenario["nats"]["eventCategory"] = Json::parse(R"({"statusCode":3,"lockedEventIds":[5,7]})");
  scenario["nats"]["faults"] = Json::parse(R"({"internal.dbms.database":{"silent":true,"times":1},
                                               "internal.dbms.user":{"raw":"not json"}})");
  // The scenario is edited in place and sent again, so the user reply configured above stays in
  // effect alongside the new faults.
  ASSERT_FALSE(sim_.Reload(scenario));  // returns once the simulator answers by the new scenario
  r = impl_->AssignEventCategory(list);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ReplyStatus.StatusCode, 3);
  // With statusCode 3, each id in lockedEventIds becomes its own phrase, in list order and joined
  // by ", ". For ids 5 and 7 that gives the message checked here.
  EXPECT_EQ(r->ReplyStatus.StatusMessage, "event ID: 5 is locked, event ID: 7 is locked");

  // A raw request with a 300 ms limit runs into the silent fault. Its "times":1 is then used up,
  // so the CreateDatabase call below gets an answer.
  auto silent = client_->Request("internal.dbms.database", "{}", "c", "1.0.0", "a", {}, 300ms);
  EXPECT_EQ(silent.error().message(), "Timeout");
  EXPECT_FALSE(impl_->CreateDatabase("cad")) << "the fault applied once only";
  // The user fault has no "times" limit and still applies, so its "not json" reply fails to
  // decode.
  EXPECT_EQ(impl_->GetDatabaseUserData().error().message(), "failed to decode database user data reply");
}

// A backup request is answered at once. The simulator then publishes the three configured events,
// 200 ms apart, on the events subject.
TEST_F(SimNatsTest, BackupAnswersAndPublishesStatusEvents) {
  StartSim(Json::parse(R"({"nats":{"backup":{"events":[
    {"state":"Started","status":"Running","delayMs":200},
    {"state":"Other","status":"Ok","jobId":"someone-else","delayMs":200},
    {"state":"Done","status":"Ok","message":"fine","delayMs":200}]}}})"));
  // The subscription is made before the request, so no published event can arrive before anyone is
  // listening.
  auto sub = client_->Subscribe("internal.dbms.backup.events");
  ASSERT_FALSE(sub.error);
  auto listener = sub.broadcaster->Listen();
  const std::string job = "0b9e0c56-1f55-4c8e-9d41-7c35f1e7a001";
  Json req = {{"componentId", "quembra_olvaris"}, {"name", "quembra_olvaris_cad"},  {"destinationFolder", "/b"},
              {"excludeSchemaPattern", nullptr},  {"excludeTablePattern", nullptr}, {"jobId", job}};
  // The correlation id is the job id with its dashes removed. The journal check below shows it
  // arrives as the correlationId header.
  auto reply = client_->Request("internal.dbms.backup", utils::json::Write(req), "0b9e0c561f554c8e9d417c35f1e7a001",
                                "1.0.0", "quembra_olvaris:startDatabaseBackupRequest",
                                nats::HeaderV2{"2.0.0", "startDatabaseBackupRequest"});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  auto parsed = utils::json::Parse(reply->Message);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["replyStatus"]["statusCode"], 0);

  // The hub hands a value only to a listener waiting at that instant: the
  // events are spaced so that this loop is back to waiting in time.
  std::vector<Json> events;
  nats::Publication p;
  // The loop stops after three events, or at the first 3 s wait with no value. A lost event
  // therefore shows up as a size below 3 instead of a hang.
  while (events.size() < 3 && listener->ReceiveFor(p, 3s) == utils::RecvStatus::Value) {
    events.push_back(*utils::json::Parse(p.Message));
  }
  // The listener is unregistered from the hub before it goes out of scope.
  sub.broadcaster->Forget(listener);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["jobId"], job);
  EXPECT_EQ(events[0]["status"], "Running");
  // The event with jobId "someone-else" is published as configured; the simulator does not replace
  // it with the request's job.
  EXPECT_EQ(events[1]["jobId"], "someone-else");
  EXPECT_EQ(events[2]["status"], "Ok");
  EXPECT_EQ(events[2]["message"], "fine");

  auto j = NatsJournal("internal.dbms.backup");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["headers"]["correlationId"], "0b9e0c561f554c8e9d417c35f1e7a001");
  EXPECT_EQ(j[0]["headers"]["messageId"], "startDatabaseBackupRequest");
  // WaitFor polls the journal until three "nats-publish" entries appear, which shows that each
  // published event was also recorded.
  EXPECT_TRUE(sim_.WaitFor([](const std::vector<Json>& all) {
    int n = 0;
    for (auto& e : all) n += e.value("kind", "") == "nats-publish" ? 1 : 0;
    return n == 3;
  }));
}

// The connection info's certificate expires when the scenario says, expired
// ones included, and stays the same certificate across calls.
TEST_F(SimNatsTest, ConnectionInfoCertificateExpiresAsTheScenarioSays) {
  // now is read once, before any certificate is made, so every certificate's notBefore must be
  // earlier than this value.
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string notAfter;
    std::time_t want;
  };
  // One expiry in the future and one in the past. want is each notAfter text in Unix seconds.
  for (const Case& c : {Case{"2030-05-06T07:08:09Z", 1904281689}, Case{"2001-02-03T04:05:06Z", 981173106}}) {
    const Json scenario{{"nats", {{"certificateNotAfter", c.notAfter}}}};
    // Port() is 0 until the simulator first starts. The first case therefore starts it, and the
    // second only reloads the scenario.
    if (sim_.Port() == 0)
      StartSim(scenario);
    else
      ASSERT_FALSE(sim_.Reload(scenario));
    auto info = impl_->CreateConnectionInfo("", false);
    ASSERT_TRUE(info.ok()) << info.error().message();
    ASSERT_EQ(info->HttpsCertificate.size(), 1u);
    auto validity = Validity(info->HttpsCertificate[0]);
    ASSERT_TRUE(validity) << c.notAfter;
    EXPECT_EQ(validity->second, c.want) << c.notAfter;
    // notBefore must come before both now and notAfter. Even the certificate that expired in 2001
    // therefore has a validity period that starts before its end.
    EXPECT_LT(validity->first, std::min(validity->second, now)) << "valid from before now and before its expiry";
    auto again = impl_->CreateConnectionInfo("Site", true);
    ASSERT_TRUE(again.ok());
    // A second call with different arguments returns the very same certificate list.
    EXPECT_EQ(again->HttpsCertificate, info->HttpsCertificate);
  }

  // An expiry it cannot read leaves the certificate out and says why.
  ASSERT_FALSE(sim_.Reload(Json{{"nats", {{"certificateNotAfter", "next week"}}}}));
  auto info = impl_->CreateConnectionInfo("", false);
  ASSERT_TRUE(info.ok());
  // An unreadable expiry still yields a list with one entry, an empty string, rather than an empty
  // list.
  EXPECT_EQ(info->HttpsCertificate, std::vector<std::string>{""});
  auto j = NatsJournal("components.stavelinserver.olvaris.create-connection-info-requests.v1");
  ASSERT_FALSE(j.empty());
  // The last journal entry for this subject has a certificateError that quotes the text that could
  // not be read.
  EXPECT_NE(j.back().value("certificateError", "").find("next week"), std::string::npos);
}

}  // namespace
}  // namespace olvaris
