// The CAD and connection-file resolvers through the executor against real
// parts: the CAD manager with PostgreSQL (provisioned by the simulated
// Stavelin server over a nats-server of the test's own) and the video
// management client against the simulator.
#include <openssl/pem.h>

#include "internal/utils/encoding.h"
#include "tests/resolvers/sim_parts.h"

namespace olvaris::graphql {
namespace {

using namespace std::chrono_literals;
using testing::AdminSql;
using testing::CadResolversE2E;
using testing::Errors;
using testing::Json;
using testing::kHeader;
using testing::kRows;
using testing::ResolversWithSim;
namespace fs = std::filesystem;

// The request subject on which the simulator answers connection-info requests. The tests also
// search the journal for it.
constexpr const char* kConnectionSubject = "components.stavelinserver.olvaris.create-connection-info-requests.v1";

// A single long test. Each step relies on the state the previous one left: stopped, configured,
// synced, queried, triggered, failed and switched off.
TEST_F(CadResolversE2E, SettingsSyncAndLiveRecordings) {
  // Stopped: both subscriptions fail at once.
  for (const char* field : {"syncStatus", "cadRecordings"}) {
    auto stream =
        field == std::string("syncStatus") ? api_->Subscribe("subscription { syncStatus }") : Recordings(0, 25);
    auto r = stream->Next();
    ASSERT_TRUE(r);
    // Errors are formatted "code | message | path". This one has no code, and its path is the
    // subscription field.
    EXPECT_EQ(Errors(*r), std::vector<std::string>{std::string(" | cad integration not running | ") + field});
    EXPECT_TRUE(stream->Ended());
  }
  EXPECT_EQ(Errors(api_->Run("mutation { triggerSync { success } }")),
            std::vector<std::string>{"NOT_RUNNING | cad integration not running | triggerSync"});

  fs::create_directories(Folder());
  // The file starts with only the CSV header, so the first sync stores no rows.
  Drop(kHeader);
  const Json set = api_->Run(
      "mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { config { isEnabled path fileName } isRunning } }",
      {{"c", Settings(true)}});
  ASSERT_EQ(Errors(set), std::vector<std::string>{});
  EXPECT_EQ(
      set["data"]["setCadConfig"],
      (Json{{"config", {{"isEnabled", true}, {"path", Folder()}, {"fileName", "dispatch.csv"}}}, {"isRunning", true}}));
  EXPECT_TRUE(cadManager_->IsRunning());

  auto status = api_->Subscribe("subscription { syncStatus }");
  auto live = Recordings(0, 25);
  // The start sync must be seen on syncStatus before the page that follows it is awaited.
  AwaitStartSync(*status);
  const auto empty = AwaitSyncedPage(*live);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["data"]["cadRecordings"]["cadData"]["totalCount"], 0) << "the header alone stores nothing";

  Drop(std::string(kHeader) + kRows);
  EXPECT_EQ(Status(status->Next()), "\"PROCESSING\"");
  EXPECT_EQ(Status(status->Next()), "\"SUCCESS\"");
  // Taken right after SUCCESS. The page must come at least 1500 ms later, which leaves slack under
  // the 2 s wait before the re-query.
  const auto success = std::chrono::steady_clock::now();
  auto page = live->Next();
  ASSERT_TRUE(page);
  EXPECT_GE(std::chrono::steady_clock::now() - success, 1500ms) << "queried again 2 s after SUCCESS";
  EXPECT_EQ(Errors(*page), std::vector<std::string>{});
  const Json& data = (*page)["data"]["cadRecordings"];
  // Compared as text: the JSON id is dumped and set against the SQL query's output.
  const std::string syncId = AdminSql(database_, "SELECT max(id) FROM cad.sync");
  EXPECT_EQ(data["sync"]["syncId"].dump(), syncId);
  EXPECT_EQ(data["cadData"]["officers"], (Json{"Ann", "Bob"}));
  EXPECT_EQ(data["cadData"]["totalCount"], 4);
  auto rows = Rows(*page);
  // Sorted because no order was asked for.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"D1/101", "D1/102", "D2/201", "D4/102"}));
  for (const auto& r : data["cadData"]["recordings"]) {
    if (r["dispatchId"] != "D2") continue;
    const std::string dispatchRowId = AdminSql(database_, "SELECT id FROM cad.dispatches WHERE dispatch_number = 'D2'");
    // The identifier joins the dispatch row's database id, the event number and the category with
    // dashes.
    EXPECT_EQ(r["identifier"], dispatchRowId + "-201-Assault");
    EXPECT_EQ(r["officer"], "Bob");
    EXPECT_EQ(r["caseNumber"], "C-2");
    EXPECT_EQ(r["cameraId"], "cam-bob");
    EXPECT_EQ(r["eventStartTime"], "2026-01-10T08:15:00Z");
    // categorizedAt is the sync's lastFileUpdate, not a time of its own.
    EXPECT_EQ(r["categorizedAt"], data["sync"]["lastFileUpdate"]);
    EXPECT_NE(r["metaData"].get<std::string>().find("Assault"), std::string::npos);
  }

  // Pages, filters and orders: each a subscription of its own, answered at once.
  struct Case {
    const char* name;
    int skip, take;
    Json filter;
    // Only the first rows.size() rows are compared. An empty list checks just the counts.
    std::vector<std::string> rows;  // in order
    int total;
  } cases[] = {
      {"second page of one",
       1,
       1,
       Json{{"sortFilter", {{"columnId", "eventStartTime"}, {"direction", "ascending"}}}},
       {"D2/201"},
       4},
      {"one officer", 0, 25, Json{{"officerNames", {"Bob"}}}, {"D2/201"}, 1},
      {"free text",
       0,
       25,
       Json{{"freeTextSearch", "Assault"}, {"sortFilter", {{"columnId", "dispatchId"}, {"direction", "ascending"}}}},
       {"D2/201", "D4/102"},
       2},
      {"until a time",
       0,
       25,
       Json{{"dateFilter", {{"end", "2026-01-10T08:10:00Z"}}},
            {"sortFilter", {{"columnId", "dispatchId"}, {"direction", "descending"}}}},
       {"D2/201"},
       3},
      {"from a time", 0, 25, Json{{"dateFilter", {{"start", "2026-01-10T08:50:00Z"}}}}, {}, 3},
      {"officers descending",
       0,
       1,
       Json{{"sortFilter", {{"columnId", "officer"}, {"direction", "descending"}}}},
       {"D2/201"},
       4},
      {"no officer list", 0, 25, Json{{"officerNames", nullptr}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Recordings(c.skip, c.take, c.filter);
    auto r = s->Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(Errors(*r), std::vector<std::string>{});
    // The rows given are the first ones; the count says how many match.
    auto got = Rows(*r);
    // The page holds the matching rows up to take. For "second page of one", total 4 and take 1
    // give 1 row; for "from a time", 3 rows arrive but none are compared.
    EXPECT_EQ(got.size(), std::min<std::size_t>(c.total, c.take));
    got.resize(std::min(got.size(), c.rows.size()));
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ((*r)["data"]["cadRecordings"]["cadData"]["totalCount"], c.total);
  }

  // Pages the database must not be asked for fail that subscription alone.
  for (auto [skip, take, message] :
       {std::tuple{-1, 25, "skip must not be negative"}, std::tuple{0, -5, "take must not be negative"},
        std::tuple{0, 101, "take must not be greater than 100"}}) {
    // Negative skip, negative take and take above 100 are each refused before any query and end
    // only their own stream.
    auto s = Recordings(skip, take);
    auto r = s->Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(Errors(*r), std::vector<std::string>{std::string(" | ") + message + " | cadRecordings"});
    EXPECT_TRUE(s->Ended());
  }
  // Waits 300 ms, so any FAIL from those refusals would have shown up.
  EXPECT_FALSE(status->Next(300ms)) << "no FAIL was published";

  // A sync on request; while it runs, another is refused.
  scenario_["faults"] = Json{{"RecordedEventFacade/GetRecordedEvents", {{"delayMs", 1500}, {"times", 1}}}};
  // Reload returns nothing on success. The fault delays one GetRecordedEvents call by 1500 ms, so
  // the triggered sync is still running when the second trigger comes.
  ASSERT_FALSE(sim_.Reload(scenario_));
  // RunText compares the exact JSON text, field order included.
  EXPECT_EQ(api_->RunText("mutation { triggerSync { success } }"), R"({"data":{"triggerSync":{"success":true}}})");
  EXPECT_EQ(Status(status->Next()), "\"PROCESSING\"");
  EXPECT_EQ(Errors(api_->Run("mutation { triggerSync { success } }")),
            std::vector<std::string>{"SYNC_ALREADY_RUNNING | trigger sync already running | triggerSync"});
  EXPECT_EQ(Status(status->Next()), "\"SUCCESS\"");
  page = live->Next();
  ASSERT_TRUE(page);
  // The page after this sync carries a newer id than the one read from cad.sync earlier.
  EXPECT_NE((*page)["data"]["cadRecordings"]["sync"]["syncId"].dump(), syncId) << "the new sync's page";

  // A failed re-query still sends what it has and tells every syncStatus
  // subscriber FAIL. The table goes within the 2 s between SUCCESS and the
  // re-query, so that the sync itself stores everything.
  ASSERT_FALSE(cadManager_->TriggerSync());
  EXPECT_EQ(Status(status->Next()), "\"PROCESSING\"");
  EXPECT_EQ(Status(status->Next()), "\"SUCCESS\"");
  // Renamed after SUCCESS, so the sync's own writes succeed and only the re-query fails.
  AdminSql(database_, "ALTER TABLE cad.eventdispatches RENAME TO eventdispatches_away");
  page = live->Next();
  ASSERT_TRUE(page);
  // The failed page still has its sync object but null cadData.
  EXPECT_TRUE((*page)["data"]["cadRecordings"]["sync"].is_object());
  EXPECT_TRUE((*page)["data"]["cadRecordings"]["cadData"].is_null());
  EXPECT_EQ(Status(status->Next()), "\"FAIL\"");
  // Restored so the steps that follow run against the full schema.
  AdminSql(database_, "ALTER TABLE cad.eventdispatches_away RENAME TO eventdispatches");

  // Switching off ends both open streams and clears the share credentials.
  EXPECT_EQ(api_->RunText("mutation { setCadEnabled(enabled: false) { isEnabled } }"),
            R"({"data":{"setCadEnabled":{"isEnabled":false}}})");
  EXPECT_TRUE(status->Ended());
  EXPECT_TRUE(live->Ended());
  EXPECT_FALSE(cadManager_->IsRunning());
  // Switching off is also saved in CAD.json.
  EXPECT_NE(testutil::ReadFile(data_.File("CAD.json")).find("\"enabled\": false"), std::string::npos);
  EXPECT_EQ(Errors(api_->Run("mutation { triggerSync { success } }")),
            std::vector<std::string>{"NOT_RUNNING | cad integration not running | triggerSync"});
  EXPECT_TRUE(log_->Contains("cad recording subscription cancelled"));
  EXPECT_TRUE(log_->Contains("sync status subscription cancelled"));
}

// The client cancels both subscriptions. Their workers must end and unsubscribe from the sync
// agent.
TEST_F(CadResolversE2E, ClientLeavingEndsTheWorkers) {
  fs::create_directories(Folder());
  Drop(kHeader);
  ASSERT_EQ(Errors(api_->Run("mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { isRunning } }",
                             {{"c", Settings(true)}})),
            std::vector<std::string>{});
  auto status = api_->Subscribe("subscription { syncStatus }");
  auto live = Recordings(0, 25);
  // One response from each first, so both workers are running before the cancel.
  ASSERT_TRUE(status->Next());
  ASSERT_TRUE(live->Next());
  status->Cancel();
  live->Cancel();
  EXPECT_TRUE(status->Ended());
  EXPECT_TRUE(live->Ended());
  EXPECT_TRUE(testutil::WaitUntil([&] {
    return log_->Contains("cad recording subscription cancelled") &&
           log_->Contains("sync status subscription cancelled");
  }));
  // The agent lost both subscribers: a sync publishes without waiting on anyone.
  Drop(std::string(kHeader) + kRows);
  // The sync still completes and stores its row within 20 s with no subscriber left.
  EXPECT_TRUE(testutil::WaitUntil([&] { return AdminSql(database_, "SELECT count(*) FROM cad.sync") == "1"; }, 20s));
  EXPECT_FALSE(log_->Contains("timeout publish"));
}

// ---------------------------------------------------------------- connection file

class ConnectionResolversE2E : public ResolversWithSim {
 protected:
  void SetUp() override { StartParts(false); }

  // Sets the simulator's reply to connection-info requests, with status 0, and reloads the
  // scenario. Each call replaces the previous reply.
  void Answer(const Json& connectionInfo) {
    scenario_["nats"] =
        Json{{"replies",
              {{kConnectionSubject,
                {{"connectionInfo", connectionInfo}, {"replyStatus", {{"statusCode", 0}, {"statusMessage", ""}}}}}}}};
    ASSERT_FALSE(sim_.Reload(scenario_));
  }
  // Writes the simulator's certificate as PEM into a memory BIO, copies its n bytes out before the
  // BIO is freed, then base64-encodes the PEM text.
  std::string SimCertBase64() {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, sim_.Certificate().get());
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    std::string pem(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return utils::Base64Encode(pem);
  }
};

TEST_F(ConnectionResolversE2E, ConnectionFileAndCertificate) {
  Answer(Json{{"applicationVersion", "24.2.0"},
              {"authenticationTokenUris", {"https://localhost:29204/IDP/connect/token"}},
              {"blobApiKey", "blob-key-0123456789"},
              {"httpsCertificate", SimCertBase64()}});
  const Json r = api_->Run("mutation($i: CreateConnectionInfo!) { createConnectionInfo(input: $i) { content } }",
                           {{"i", {{"siteName", "North & <South>"}, {"endExistingConnections", true}}}});
  ASSERT_EQ(Errors(r), std::vector<std::string>{});
  const std::string expected =
      "{\n"
      "  \"ApplicationName\": \"Quembra Stavelin\",\n"
      "  \"ApplicationVersion\": \"24.2.0\",\n"
      "  \"AuthenticationTokenUri\": [\n"
      "    \"https://localhost:29204/IDP/connect/token\"\n"
      "  ],\n"
      "  \"BlobApiKey\": \"blob-key-0123456789\",\n"
      "  \"BlobApiUserName\": \"\",\n"
      "  \"ConnectionFileVersion\": \"1.0\",\n"
      "  \"ContainerType\": \"mkv\",\n"
      "  \"ContentDestinationAsNTPServer\": false,\n"
      "  \"FullStoreAndReadSupport\": false,\n"
      "  \"HttpsCertificate\": [\n"
      "    \"" +
      SimCertBase64() +
      "\"\n"
      "  ],\n"
      "  \"PublicKey\": null,\n"
      "  \"PublicKeyId\": \"\",\n"
      "  \"SiteName\": \"North \\u0026 \\u003cSouth\\u003e\",\n"
      "  \"WantEncryption\": false\n"
      "}";
  EXPECT_EQ(r["data"]["createConnectionInfo"]["content"], expected);
  // Looks for the request carrying endExistingConnections true among the journaled calls on the
  // connection subject.
  bool sawEnd = false;
  for (const auto& j : sim_.Journal())
    if (j.value("subject", "") == kConnectionSubject &&
        j.dump().find("\"endExistingConnections\":true") != std::string::npos)
      sawEnd = true;
  EXPECT_TRUE(sawEnd) << "endExistingConnections reached the server";

  // The certificate's not-after time, in RFC 3339.
  const ASN1_TIME* notAfter = X509_get0_notAfter(sim_.Certificate().get());
  std::tm tm{};
  // ASN1_TIME_to_tm returns 1 on success.
  ASSERT_EQ(ASN1_TIME_to_tm(notAfter, &tm), 1);
  char expiry[32];
  std::strftime(expiry, sizeof expiry, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // All three fields in one operation. The expiry string is built to match RFC 3339 with a "Z"
  // suffix.
  EXPECT_EQ(api_->RunText("{ certificateExpiration systemInfo { name } hasExistingConnectionInfo }"),
            std::string(R"({"data":{"certificateExpiration":")") + expiry +
                R"(","systemInfo":{"name":"Harbour & <Central>"},"hasExistingConnectionInfo":false}})");

  // A record without lists writes null for them; the certificate query fails alone.
  Answer(Json{{"applicationVersion", "24.2.0"}, {"blobApiKey", "blob-key-0123456789"}});
  const Json bare = api_->Run(
      "mutation { createConnectionInfo(input: {siteName: \"s\", endExistingConnections: false}) { content } }");
  const std::string content = bare["data"]["createConnectionInfo"]["content"];
  // A missing list comes out as JSON null, not as an empty array.
  EXPECT_NE(content.find("\"AuthenticationTokenUri\": null,"), std::string::npos) << content;
  EXPECT_EQ(content.back(), '}') << "no final line break";

  struct Case {
    std::string certificate, error;
  } bad[] = {
      {"", "failed to decode pem"},
      {"not base64!", "illegal base64 data at input byte"},
      {utils::Base64Encode("no pem here"), "failed to decode pem"},
  };
  for (const auto& c : bad) {
    Answer(Json{{"httpsCertificate", c.certificate}});
    const Json q = api_->Run("{ certificateExpiration systemInfo { name } }");
    ASSERT_EQ(Errors(q).size(), 1u) << c.certificate;
    // rfind at 0 means a prefix test: the error has an empty code and starts with the expected
    // message.
    EXPECT_EQ(Errors(q)[0].rfind(" | " + c.error, 0), 0u) << Errors(q)[0];
    EXPECT_NE(Errors(q)[0].find(" | certificateExpiration"), std::string::npos);
    // Only certificateExpiration fails. systemInfo in the same operation is still answered.
    EXPECT_TRUE(q["data"]["certificateExpiration"].is_null());
    EXPECT_EQ(q["data"]["systemInfo"]["name"], "Harbour & <Central>");
  }
  EXPECT_FALSE(log_->Contains("blob-key-0123456789")) << "the API key is never logged";
}

TEST_F(ConnectionResolversE2E, AliasesShareOneCallToTheServer) {
  Answer(Json{{"applicationVersion", "24.2.0"}, {"httpsCertificate", SimCertBase64()}});
  // Each field asked under 50 names, in two operations: the answers repeat,
  // the calls to the server do not within one operation.
  auto aliased = [](std::initializer_list<const char*> fields) {
    // Builds aliases such as " a0_0: systemInfo { name }", so three fields give 150 aliases in one
    // operation.
    std::string q = "{";
    for (int i = 0; i < 50; ++i) {
      int k = 0;
      for (const char* f : fields)
        q.append(" a").append(std::to_string(i)).append("_").append(std::to_string(k++)).append(f);
    }
    return q + " }";
  };
  auto natsCalls = [&](const std::string& subject) {
    int n = 0;
    // Counts only journal entries of kind "nats" on the given subject.
    for (const auto& j : sim_.Journal()) n += j.value("kind", "") == "nats" && j.value("subject", "") == subject;
    return n;
  };
  const std::string hasSubject = "components.stavelinserver.olvaris.has-existing-connection-info-requests.v1";
  const std::string q = aliased({": systemInfo { name }", ": hasExistingConnectionInfo", ": certificateExpiration"});
  // The journal is cleared each round, so a call shared across operations would show as zero calls
  // in round 2.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    sim_.ClearJournal();
    const Json r = api_->Run(q);
    ASSERT_EQ(Errors(r), std::vector<std::string>{});
    EXPECT_EQ(r["data"]["a0_0"]["name"], "Harbour & <Central>");
    EXPECT_EQ(r["data"]["a0_1"], false);
    EXPECT_TRUE(r["data"]["a0_2"].is_string()) << r["data"]["a0_2"];
    // Every alias must equal the matching a0 alias.
    for (int i = 0; i < 50; ++i)
      for (const char* k : {"_0", "_1", "_2"})
        EXPECT_EQ(r["data"]["a" + std::to_string(i) + k], r["data"][std::string("a0") + k]);
    // The simulator may journal a call just after answering it.
    EXPECT_TRUE(sim_.WaitFor([&](const std::vector<Json>&) {
      return !sim_.Calls("SystemFacade/GetSystem").empty() && natsCalls(hasSubject) > 0 &&
             natsCalls(kConnectionSubject) > 0;
    }));
    // Counted only after WaitFor, so a call journaled late cannot hide a second one.
    EXPECT_EQ(sim_.Calls("SystemFacade/GetSystem").size(), 1u);
    EXPECT_EQ(natsCalls(hasSubject), 1);
    EXPECT_EQ(natsCalls(kConnectionSubject), 1);
  }
  // The page list is read once too; its answer (no recordings page here)
  // is every alias's error.
  sim_.ClearJournal();
  const Json pages = api_->Run(aliased({": cadRecordingsWebpageId { webPageId }"}));
  // The errors on a non-null field leave data null as a whole.
  EXPECT_TRUE(pages["data"].is_null());
  ASSERT_FALSE(Errors(pages).empty());
  for (const auto& e : Errors(pages))
    EXPECT_NE(e.find("CAD recordings web page key not found"), std::string::npos) << e;
  EXPECT_TRUE(
      sim_.WaitFor([&](const std::vector<Json>&) { return !sim_.Calls("WebPageFacade/GetWebPageList").empty(); }));
  EXPECT_EQ(sim_.Calls("WebPageFacade/GetWebPageList").size(), 1u);
}

}  // namespace
}  // namespace olvaris::graphql
