// The service's own HTTPS server as the running program serves it: the
// pages, the protected maintenance routes with the simulated Stavelin server
// answering the permission questions, and a certificate it cannot open.
#include "internal/http/testing/support.h"
#include "tests/wiring/program.h"

namespace olvaris {
namespace {

using namespace e2e;
namespace bhttp = boost::beast::http;

TEST(HttpsE2E, ServesPagesAndMaintenanceRoutesFromTheStart) {
  Running r;
  ASSERT_NO_FATAL_FAILURE(r.Start([](Installation& inst) {
    // Seeds snapshots.json as enabled with the drop folder, so clearing it later has something to
    // reset.
    std::ofstream(inst.data() + "/snapshots.json") << R"({"isEnabled": true, "path": ")" << inst.Drop() << R"("})";
  }));
  ASSERT_TRUE(r.inst.WaitLog("starting webserver")) << (r.inst.DumpLog(), "");
  for (const auto& l : r.inst.Log()) {
    if (l.value("message", "") == "starting webserver") {
      // The start-up log names the listening address, localhost and the component port.
      EXPECT_EQ(l["data"].value("address", ""), "localhost:" + std::to_string(r.port));
    }
  }
  auto c = http::testing::Client::WhenListening(r.port, 10s);
  ASSERT_TRUE(c) << (r.inst.DumpLog(), "not listening");

  // /cad-settings and / serve the same HTML page.
  auto index = c->Get("/cad-settings");
  EXPECT_EQ(index.result_int(), 200u);
  EXPECT_EQ(index[bhttp::field::content_type], "text/html");
  EXPECT_EQ(c->Get("/").body(), index.body());
  // Without a token the endpoint answers 401. A user without canManageSystem gets 403 on a
  // maintenance route.
  EXPECT_EQ(c->Get("/api/graphql").result_int(), 401u);
  EXPECT_EQ(c->Get("/cad-get-config", "tok-user").result_int(), 403u);
  // The GraphQL endpoint over the real resolvers.
  EXPECT_EQ(c->Get("/api/graphql", "tok-admin", bhttp::verb::post, "{}").result_int(), 400u);  // no content type
  {
    bhttp::request<bhttp::string_body> gql(bhttp::verb::post, "/api/graphql", 11);
    gql.set("user-token", "tok-admin");
    // A charset parameter on the JSON content type is accepted.
    gql.set(bhttp::field::content_type, "application/json; charset=utf-8");
    gql.body() = R"({"query": "{ cadConfig { isRunning } }"})";
    auto res = c->Send(std::move(gql));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res[bhttp::field::content_type], "application/json");
    // isRunning is false because no broker was started, so CAD stays off.
    EXPECT_EQ(Json::parse(res.body()), Json::parse(R"({"data": {"cadConfig": {"isRunning": false}}})")) << res.body();
  }

  // Set with an empty path: written, but the manager cannot start.
  auto set = c->Get("/cad-set-config", "tok-admin", bhttp::verb::post,
                    R"({"path": "", "FileName": "calls.csv", "delimiter": ";", "fileFormat": "csv"})");
  // The configuration is saved although starting fails. The answer is 500 with an empty body, and
  // CAD.json holds the new file name and delimiter, enabled true and the default officername
  // column. The request's FileName and delimiter keys are stored as fileName and csvDelimiter.
  EXPECT_EQ(set.result_int(), 500u);
  EXPECT_TRUE(set.body().empty());
  Json cad = r.ReadJson("CAD.json");
  EXPECT_EQ(cad["fileName"], "calls.csv");
  EXPECT_EQ(cad["csvDelimiter"], ";");
  EXPECT_EQ(cad["enabled"], true);
  EXPECT_EQ(cad["cadMappings"]["officerNameColumn"], "officername");
  auto got = c->Get("/cad-get-config", "tok-admin");
  EXPECT_EQ(got.result_int(), 200u);
  EXPECT_EQ(got[bhttp::field::content_type], "application/json");
  // The get route returns the file's JSON, ending in a newline.
  EXPECT_EQ(Json::parse(got.body()), cad);
  EXPECT_EQ(got.body().back(), '\n');
  EXPECT_EQ(r.inst.Count("cad folder Path is not configured"), 1);

  EXPECT_EQ(c->Get("/cad-clear-config", "tok-admin").result_int(), 200u);
  cad = r.ReadJson("CAD.json");
  // Clearing resets the CAD settings to disabled, a comma delimiter and an empty file name.
  EXPECT_EQ(cad["enabled"], false);
  EXPECT_EQ(cad["csvDelimiter"], ",");
  EXPECT_EQ(cad["fileName"], "");
  EXPECT_EQ(Json::parse(c->Get("/cad-get-config", "tok-admin").body()), cad);

  EXPECT_EQ(c->Get("/snapshots-clear-config", "tok-admin").result_int(), 200u);
  EXPECT_EQ(r.ReadJson("snapshots.json"), Json::parse(R"({"isEnabled": false, "path": ""})"));

  // Every refusal and permission question reached the server, no more.
  EXPECT_EQ(r.sim.Calls("PermissionFacade/GetUserPermissions").size(), 8u);
  EXPECT_EQ(r.sim.Calls("AuditLogFacade/AddAuditEntry").size(), 1u);

  // The client is dropped first. SIGINT must then end the program with code 0 within 20 s.
  c.reset();
  r.program.Interrupt();
  auto code = r.program.WaitExit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST(HttpsE2E, CertificateItCannotOpenEndsTheStart) {
  struct Case {
    const char* name;
    std::function<void(Installation&)> prepare;
  };
  const Case cases[] = {
      {"password-protected",
       [](Installation& inst) {
         // One case writes a PKCS#12 file protected by a password the program is not given. The
         // other removes the file, and either way the start must end.
         auto key = testutil::NewKey();
         std::ofstream(inst.Certificate(), std::ios::binary)
             << testutil::Pkcs12(key, {testutil::NewCert(key)}, "secret");
       }},
      {"missing file", [](Installation& inst) { fs::remove(inst.Certificate()); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Running r;
    ASSERT_NO_FATAL_FAILURE(r.Start(tc.prepare));
    // nullopt means the program was still running after 20 s.
    auto code = r.program.WaitExit(20s);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 1);
    auto log = r.inst.Log();
    ASSERT_FALSE(log.empty());
    // The last log line must be the FATAL one, and the web server must never have started.
    EXPECT_EQ(log.back().value("level", ""), "FATAL");
    EXPECT_EQ(log.back().value("message", ""), "unable to get tls config") << log.back().dump();
    EXPECT_EQ(r.inst.Count("starting webserver"), 0);
  }
}

}  // namespace
}  // namespace olvaris
