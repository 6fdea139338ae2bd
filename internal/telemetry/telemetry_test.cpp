/*
 * Tests key selection and environment configuration, then the client and Channel end to end
 * against a simulator that serves both the Stavelin settings and the ingestion endpoint and
 * journals every post it receives. The fixture starts the simulator, builds a Stavelin client for
 * it and points the options at the simulator's track URL, with its certificate as the CA file and
 * short close limits. Items flattens the journaled posts into envelopes and Posts lists the
 * requests themselves. Cases cover consent, settings failures, immediate crash delivery, Fatal,
 * batching by size and interval, closing with retries, and unreachable or untrusted servers.
 */
#include "internal/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "internal/log/detail/exit.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"

namespace olvaris::telemetry {
namespace {

using testutil::Json;

// The lower-case "production" case and the empty case both land on the dev key because
// getInstrumentationKey compares exactly.
TEST(TelemetryKeysTest, ChosenByDeploymentEnvironment) {
  const InstrumentationKeys keys{"stage-key", "prod-key", "dev-key"};
  struct Case {
    const char* env;
    const char* key;
  };
  for (const Case& c : {Case{"Testing", "stage-key"}, Case{"Production", "prod-key"}, Case{"production", "dev-key"},
                        Case{"", "dev-key"}, Case{"Development", "dev-key"}}) {
    EXPECT_EQ(getInstrumentationKey(c.env, keys), c.key) << c.env;
  }
}

// Overrides are cleared first so the build defaults show; these expectations restate the default
// macros and change with them. The override endpoint has a trailing slash to check that it is
// trimmed, and the variables are unset at the end so later tests see the defaults.
TEST(TelemetryKeysTest, BuildDefaultsAndEnvironmentOverrides) {
  ::unsetenv("OLVARIS_TELEMETRY_KEY_STAGE");
  ::unsetenv("OLVARIS_TELEMETRY_KEY_DEV");
  ::unsetenv("OLVARIS_TELEMETRY_ENDPOINT");
  auto keys = ConfiguredKeys();
  EXPECT_EQ(keys.stage, "0d2f6a91-5c3b-4e07-9a1c-7b5e2f8d4c60");
  EXPECT_EQ(keys.dev, "6e1a9f03-7d2c-4b58-8f3e-2a9c5d0b7f14");
  EXPECT_EQ(ConfiguredIngestionBase(), "https://dc.services.visualstudio.com");
  ::setenv("OLVARIS_TELEMETRY_KEY_DEV", "11111111-2222-3333-4444-555555555555", 1);
  ::setenv("OLVARIS_TELEMETRY_ENDPOINT", "https://127.0.0.1:9/", 1);
  EXPECT_EQ(ConfiguredKeys().dev, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(DefaultClientOptions().endpointUrl, "https://127.0.0.1:9/v2/track");
  ::unsetenv("OLVARIS_TELEMETRY_KEY_DEV");
  ::unsetenv("OLVARIS_TELEMETRY_ENDPOINT");
}

// Simulator configuration with a consent flag and a deployment environment; the session and user
// ids are what the envelope tags must carry.
Json Scenario(bool consent, const char* env = "Testing") {
  return Json{{"telemetry",
               {{"mayShareAnonymousData", consent},
                {"sessionId", "sess-9"},
                {"userId", "user-9"},
                {"deploymentEnvironment", env}}}};
}

// A simulator that plays both the Stavelin server and the ingestion service.
class TelemetryTest : public ::testing::Test {
 protected:
  void Start(const Json& scenario) {
    // sim_.Start returns an error value, so asserting false means the simulator started.
    ASSERT_FALSE(sim_.Start(scenario));
    auto http = stavelin::NewHttpClient(sim_.Certificate().get(), std::chrono::seconds(10));
    ASSERT_TRUE(http.ok());
    impl_ = stavelin::NewStavelin(sim_.BaseUrl(), sim_.ApiKey(), *http, nullptr, "localhost:1");
    options_.keys = {"stage-key-0000", "prod-key-0000", "dev-key-0000"};
    options_.endpointUrl = sim_.BaseUrl() + "/v2/track";
    // Adds the simulator's certificate as an extra trusted authority; the untrusted-server test
    // leaves this out.
    options_.caFile = sim_.CertPath();  // the throw-away certificate, trusted the normal way
    // Short close limits keep the tests fast, and CloseGivesUp overrides them.
    options_.closeRetry = std::chrono::milliseconds(1500);
    options_.closeWait = std::chrono::milliseconds(5000);
  }
  // Each journaled telemetry post carries an "items" array; this joins them in post order.
  std::vector<Json> Items() {
    std::vector<Json> out;
    for (auto& j : sim_.Journal())
      if (j.value("kind", "") == "telemetry")
        for (auto& i : j["items"]) out.push_back(i);
    return out;
  }
  std::vector<Json> Posts() {
    std::vector<Json> out;
    for (auto& j : sim_.Journal())
      if (j.value("kind", "") == "telemetry") out.push_back(j);
    return out;
  }
  // Polls the journal until at least n items have arrived, giving up after t.
  bool WaitItems(std::size_t n, std::chrono::milliseconds t = std::chrono::seconds(5)) {
    return sim_.WaitFor([&](const std::vector<Json>&) { return Items().size() >= n; }, t);
  }
  // The client object as the telemetry client sees it.
  std::unique_ptr<stavelinClient> View() {
    // Forwards by reference, so the fixture's impl_ must outlive every client that View hands out.
    class SettingsView final : public stavelinClient {
     public:
      explicit SettingsView(stavelin::StavelinImpl& impl) : impl_(impl) {}
      utils::Result<SettingsResponse> GetTelemetrySettings() override { return impl_.GetTelemetrySettings(); }

     private:
      stavelin::StavelinImpl& impl_;
    };
    return std::make_unique<SettingsView>(*impl_);
  }
  testutil::SimProcess sim_;
  std::shared_ptr<stavelin::StavelinImpl> impl_;
  ClientOptions options_;
};

TEST_F(TelemetryTest, RunningEventAtStartWithConsent) {
  Start(Scenario(true));
  // With a 200 ms batch interval the start event goes out once that interval has passed; the
  // envelope name uses the key without dashes.
  auto c = NewClient(8192, std::chrono::milliseconds(200), "6.14.2559", View(), options_);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_TRUE(WaitItems(1));
  const Json item = Items()[0];
  EXPECT_EQ(item["iKey"], "stage-key-0000");
  EXPECT_EQ(item["name"], "Microsoft.ApplicationInsights.stagekey0000.Event");
  EXPECT_EQ(item["tags"]["ai.session.id"], "sess-9");
  EXPECT_EQ(item["tags"]["ai.user.id"], "user-9");
  EXPECT_EQ(item["data"]["baseType"], "EventData");
  const Json& base = item["data"]["baseData"];
  EXPECT_EQ(base["name"], "ComponentRunning");
  EXPECT_EQ(base["properties"]["Version"], "6.14.2559");
  EXPECT_EQ(base["properties"]["Environment"], "Testing");
  EXPECT_TRUE(std::regex_match(base["properties"]["Timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // Settings are asked for at creation and again before the send.
  EXPECT_EQ(sim_.Calls("TelemetryFacade/GetServerTelemetrySettings").size(), 2u);
  (*c)->Close();
}

// Without consent SendCrash still succeeds, returning an empty error, yet nothing is posted.
TEST_F(TelemetryTest, NothingWithoutConsentUntilItIsGiven) {
  Start(Scenario(false, "production"));
  auto c = NewClient(8192, std::chrono::milliseconds(100), "v1", View(), options_);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE((*c)->SendCrash("FatalError", utils::Error("boom")));
  // A real pause of several batch intervals: without consent nothing goes out in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Posts().empty());

  // Consent given in the server: the next send goes out, with the dev key
  // ("production" in lower case is not "Production").
  ASSERT_FALSE(sim_.Reload(Scenario(true, "production")));
  (*c)->sendRunning();
  // The running event now goes out with the dev key because "production" does not match exactly.
  ASSERT_TRUE(WaitItems(1));
  EXPECT_EQ(Items()[0]["iKey"], "dev-key-0000");
}

// Every settings call fails first, so NewClient itself fails and returns the server's error
// unchanged.
TEST_F(TelemetryTest, SettingsFailures) {
  Json s = Scenario(true);
  s["faults"] = Json{{"TelemetryFacade/GetServerTelemetrySettings", {{"status", 500}}}};
  Start(s);
  auto c = NewClient(8192, std::chrono::milliseconds(100), "v1", View(), options_);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "{HttpErrorCode:500 Message:QUEMBRA Stavelin request failed with status code 500}");

  // Here the first two settings calls are answered and the third fails: creation and the start
  // event succeed, and the crash call gets the prefixed error.
  s["faults"] = Json{{"TelemetryFacade/GetServerTelemetrySettings", {{"skip", 2}, {"status", 500}}}};
  ASSERT_FALSE(sim_.Reload(s));
  auto ok = NewClient(8192, std::chrono::milliseconds(100), "v1", View(), options_);
  ASSERT_TRUE(ok.ok());
  ASSERT_TRUE(WaitItems(1));  // the start event used the second answer
  auto err = (*ok)->SendCrash("FatalError", utils::Error("boom"));
  EXPECT_EQ(err.message(),
            "failed to get telemetry settings: {HttpErrorCode:500 Message:QUEMBRA Stavelin request failed with status "
            "code 500}");
}

TEST_F(TelemetryTest, CrashItemGoesOutAtOnce) {
  Start(Scenario(true));
  // A batch interval far longer than the test: only the flush can send it.
  auto c = NewClient(8192, std::chrono::minutes(10), "v2", View(), options_);
  ASSERT_TRUE(c.ok());
  // An empty Error converts to false, so this asserts that SendCrash reported no error.
  ASSERT_FALSE((*c)->SendCrash("FatalError", utils::Error("database exploded")));
  Json crash;
  // The flush works on the channel's own thread, so this polls; the start event is also queued,
  // hence the filter on baseType.
  ASSERT_TRUE(sim_.WaitFor([&](const std::vector<Json>&) {
    for (auto& i : Items())
      if (i["data"]["baseType"] == "ExceptionData") crash = i;
    return crash.is_object();
  }));
  ASSERT_TRUE(crash.is_object());
  const Json& base = crash["data"]["baseData"];
  EXPECT_EQ(base["severityLevel"], 3);
  EXPECT_EQ(base["properties"]["ProblemId"], "FatalError");
  EXPECT_EQ(base["properties"]["Version"], "v2");
  EXPECT_EQ(base["properties"]["Environment"], "Testing");
  EXPECT_EQ(base["exceptions"][0]["message"], "database exploded");
  EXPECT_FALSE(base["exceptions"][0]["parsedStack"].empty());
  EXPECT_EQ(crash["tags"]["ai.session.id"], "sess-9");
}

// Thrown from the replaced exit hook so that Fatal unwinds back into the test instead of ending
// the process.
struct Exited {
  int code;
};

TEST_F(TelemetryTest, FatalSendsTheCrashItemBeforeExiting) {
  Start(Scenario(true));
  auto c = NewClient(8192, std::chrono::minutes(10), "v3", View(), options_);
  ASSERT_TRUE(c.ok());
  log::EnableTelemetry(*c);
  log::detail::SetExitForTesting([](int code) { throw Exited{code}; });
  int code = -1;
  try {
    // Fatal is expected to send the crash, close the telemetry client and exit with code 1.
    log::Fatal("failed to load cad config", utils::Error("no such file"));
  } catch (const Exited& e) {
    code = e.code;
  }
  // The hooks are reset so later tests use the normal exit and no telemetry.
  log::detail::SetExitForTesting(nullptr);
  log::EnableTelemetry(nullptr);
  EXPECT_EQ(code, 1);
  // Close has run inside Fatal: the item is there without waiting.
  int crashes = 0;
  for (auto& i : Items()) {
    if (i["data"]["baseType"] != "ExceptionData") continue;
    ++crashes;
    EXPECT_EQ(i["data"]["baseData"]["properties"]["ProblemId"], "FatalError");
    EXPECT_EQ(i["data"]["baseData"]["exceptions"][0]["message"], "no such file");
  }
  // Exactly one crash item: Fatal must not send it twice.
  EXPECT_EQ(crashes, 1);
}

TEST_F(TelemetryTest, BatchesBySizeAndInterval) {
  Start(Scenario(true));
  {
    // By size: with an interval that never falls due here, the two full
    // batches go at once and the seventh item stays queued.
    Channel ch(ChannelConfig{options_.endpointUrl, options_.caFile, 3, std::chrono::minutes(10)});
    // With a batch size of 3, items 0 to 5 go in two full posts and item 6 waits on a 10-minute
    // interval.
    for (int i = 0; i < 7; ++i) ch.Send(Json{{"n", i}});
    ASSERT_TRUE(WaitItems(6));
    EXPECT_EQ(Posts().size(), 2u);
  }  // the queued item is dropped with the channel
  // By interval: a batch that never fills goes once its interval is over.
  Channel ch(ChannelConfig{options_.endpointUrl, options_.caFile, 3, std::chrono::milliseconds(100)});
  // The simulator journal keeps the first channel's posts, so seven items in three posts are
  // expected in total, in send order.
  ch.Send(Json{{"n", 6}});
  ASSERT_TRUE(WaitItems(7));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["items"].size(), 3u);
  EXPECT_EQ(posts[1]["items"].size(), 3u);
  EXPECT_EQ(posts[2]["items"].size(), 1u);
  auto items = Items();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(items[i]["n"], i);
}

// The first post is refused with 503; the close retries within its 3 s limit, and the second post
// carries both items.
TEST_F(TelemetryTest, CloseSendsQueuedItemsAndRetriesWithinItsLimit) {
  Json s = Scenario(true);
  s["faults"] = Json{{"track", {{"times", 1}, {"status", 503}}}};
  Start(s);
  Channel ch(ChannelConfig{options_.endpointUrl, options_.caFile, 100, std::chrono::minutes(10)});
  ch.Send(Json{{"n", 1}});
  ch.Send(Json{{"n", 2}});
  ch.Close(std::chrono::seconds(3));
  ASSERT_TRUE(ch.WaitClosed(std::chrono::seconds(5)));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);  // refused once, then delivered
  EXPECT_EQ(posts[1]["items"].size(), 2u);
  // Sent after the channel closed, so it is dropped and no third post appears.
  ch.Send(Json{{"n", 3}});  // closed: dropped
}

// Nothing is expected to listen on loopback port 1, so every post fails.
TEST_F(TelemetryTest, CloseGivesUpOnAnUnreachableService) {
  Start(Scenario(true));
  options_.endpointUrl = "https://127.0.0.1:1/v2/track";
  // The channel goes on retrying for a while; Close waits only so long.
  options_.closeRetry = std::chrono::seconds(3);
  options_.closeWait = std::chrono::milliseconds(500);
  // Close should return after about closeWait of 500 ms, well before the 3 s retry limit ends.
  auto c = NewClient(8192, std::chrono::minutes(10), "v1", View(), options_);
  ASSERT_TRUE(c.ok());
  (*c)->sendRunning();
  const auto start = std::chrono::steady_clock::now();
  (*c)->Close();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(2));

  // Without such a wait limit the retries end at the retry limit.
  Channel ch(ChannelConfig{options_.endpointUrl, "", 100, std::chrono::minutes(10)});
  ch.Send(Json{{"n", 1}});
  const auto t0 = std::chrono::steady_clock::now();
  ch.Close(std::chrono::milliseconds(800));
  ASSERT_TRUE(ch.WaitClosed(std::chrono::seconds(5)));
  const auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spent, std::chrono::milliseconds(700));
  EXPECT_LT(spent, std::chrono::seconds(3));
}

// With no CA file the simulator's certificate is not trusted, so TLS fails and the journal records
// no post, even after a flush and a close.
TEST_F(TelemetryTest, UntrustedIngestionServerGetsNothing) {
  Start(Scenario(true));
  Channel ch(ChannelConfig{options_.endpointUrl, /*caFile=*/"", 100, std::chrono::milliseconds(50)});
  ch.Send(Json{{"n", 1}});
  ch.Flush();
  ch.Close(std::chrono::milliseconds(500));
  ASSERT_TRUE(ch.WaitClosed(std::chrono::seconds(5)));
  EXPECT_TRUE(Posts().empty());
}

}  // namespace
}  // namespace olvaris::telemetry
