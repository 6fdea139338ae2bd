// The protected routes over TLS with the simulated Stavelin server behind
// the administrator check: the four outcomes with their audit entries, and
// a burst that the rate limiter cuts before any of it reaches the server.
#include <gtest/gtest.h>

#include <regex>

#include "cmd/stavelincomponent/routes.h"
#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/http/testing/support.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"

namespace olvaris::stavelincomponent {
namespace {

using http::Administrators;
using http::ClientTable;
using http::EmbeddedFile;
using http::Tree;
namespace beast = boost::beast;

using namespace std::chrono_literals;
using testutil::Json;

const EmbeddedFile kFiles[] = {{"index.html", "app", "1"}};

// Starts the simulator with one administrator and one ordinary user, points a Stavelin client at
// it over TLS with the simulator's certificate, and serves the routes behind the administrator
// check. Members are destroyed in reverse order, so the server goes before the table, tree, impl
// and simulator it uses.
struct SimFixture {
  testutil::SimProcess sim;
  std::shared_ptr<stavelin::StavelinImpl> impl;
  Tree tree{kFiles};
  // Time stands still for the buckets, however slowly the server answers.
  ClientTable clients{[] { return http::Clock::time_point() + std::chrono::hours(1); }};
  // Set by the graphql handler from the request context, so a test can see which token reached it.
  std::string seenToken;
  std::unique_ptr<http::testing::RunningServer> server;

  SimFixture() {
    auto err = sim.Start(Json::parse(R"({"users": [{"token": "tok-admin", "canManageSystem": true},
                                                   {"token": "tok-user", "canManageSystem": false}]})"));
    if (err) throw std::runtime_error(err.message());
    auto httpClient = stavelin::NewHttpClient(sim.Certificate().get(), 5s);
    impl = stavelin::NewStavelin(sim.BaseUrl(), sim.ApiKey(), *httpClient, nullptr, "localhost:1");
    // Records the token it was given and answers every request with 200 and an empty JSON object.
    auto graphql = http::HandlerFunc([this](const http::Request& r, http::RequestContext& ctx) {
      seenToken = ctx.userToken;
      auto res = http::MakeResponse(r, beast::http::status::ok);
      res.body() = "{}";
      return res;
    });
    // Callables that do nothing, return a default ConfigCad and report success; no test here
    // reaches them.
    Maintenance m{[] {}, [] { return cad::ConfigCad{}; },
                  [](const cad::ConfigCad&) -> utils::Result<bool> { return true; }};
    server = std::make_unique<http::testing::RunningServer>(
        Routes(tree, NewStavelinClient<Administrators>(*impl), graphql, m, clients));
  }
  std::vector<Json> Calls(const std::string& method) { return sim.Calls(method); }
};

TEST(ComponentAuthTest, FourOutcomesWithTheirAuditEntries) {
  SimFixture f;
  http::testing::Client c(f.server->Port());
  const std::regex timeForm(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{7})");
  struct Case {
    const char* token;
    unsigned status;
    const char* audit;  // the audit message, null: none
  };
  // An empty token is refused with 401 before any lookup. An unknown token makes the lookup fail,
  // giving 500 and an audit entry. A user without canManageSystem gets 403 and an audit entry. The
  // administrator passes through to the handler.
  const Case cases[] = {
      {"", 401, nullptr},
      {"tok-unknown", 500, "Failed to check user permissions"},
      {"tok-user", 403, "User does not have admin access"},
      {"tok-admin", 200, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.token);
    // Clearing the journal makes the call counts below per case rather than cumulative.
    f.sim.ClearJournal();
    f.seenToken.clear();
    auto res = c.Get("/api/graphql", tc.token, beast::http::verb::post, "{}");
    EXPECT_EQ(res.result_int(), tc.status);
    if (tc.status != 200) {
      // Refusals carry no body and no header of their own.
      EXPECT_TRUE(res.body().empty());
      EXPECT_EQ(res.find(beast::http::field::content_type), res.end());
    } else {
      EXPECT_EQ(f.seenToken, "tok-admin");  // the token travels with the request
    }
    auto perms = f.Calls("PermissionFacade/GetUserPermissions");
    // A permission lookup happens once for any non-empty token; the empty token, whose first
    // character is the terminator, never reaches the server.
    ASSERT_EQ(perms.size(), tc.token[0] ? 1u : 0u);
    if (!perms.empty()) {
      EXPECT_EQ(perms[0]["json"]["UserToken"], tc.token);
    }
    auto audits = f.Calls("AuditLogFacade/AddAuditEntry");
    ASSERT_EQ(audits.size(), tc.audit ? 1u : 0u);
    if (!tc.audit) continue;
    const Json& e = audits[0]["json"];
    EXPECT_EQ(e["PluginId"], "quembra_olvaris");
    EXPECT_EQ(e["Message"], tc.audit);
    EXPECT_EQ(e["Details"], "");
    EXPECT_EQ(e["UserToken"], tc.token);
    // The whole string must be a date, a time and exactly seven fractional second digits.
    EXPECT_TRUE(std::regex_match(e["OccurrenceTime"].get<std::string>(), timeForm)) << e.dump();
  }
}

TEST(ComponentAuthTest, FailingAuditLeavesTheAnswer) {
  SimFixture f;
  // The audit service answers 500, yet the refusal still reaches the client as 403 and the entry
  // is tried only once.
  ASSERT_FALSE(f.sim.Reload(Json::parse(R"({"users": [{"token": "tok-user", "canManageSystem": false}],
      "faults": {"AuditLogFacade/AddAuditEntry": {"status": 500, "body": "down"}}})")));
  http::testing::Client c(f.server->Port());
  EXPECT_EQ(c.Get("/cad-get-config", "tok-user").result_int(), 403u);
  EXPECT_EQ(f.Calls("AuditLogFacade/AddAuditEntry").size(), 1u);
}

TEST(ComponentAuthTest, BurstOfTwentyFiveGivesFivePlainTooManyRequests) {
  SimFixture f;
  http::testing::Client c(f.server->Port());
  int passed = 0;
  std::vector<beast::http::response<beast::http::string_body>> refused;
  // Two protected routes draw on the one bucket of the host.
  for (int i = 0; i < 25; ++i) {
    auto res = c.Get(i % 2 ? "/cad-get-config" : "/api/graphql", "tok-admin");
    if (res.result_int() == 200) {
      ++passed;
    } else {
      refused.push_back(std::move(res));
    }
  }
  // With the clock fixed no tokens come back, so exactly the first 20 requests pass and the
  // remaining 5 are refused.
  EXPECT_EQ(passed, 20);
  ASSERT_EQ(refused.size(), 5u);
  for (const auto& r : refused) {
    EXPECT_EQ(r.result_int(), 429u);
    // The limiter's refusals are plain text, unlike the empty-bodied refusals of the permission
    // check.
    EXPECT_EQ(r.body(), "Too Many Requests\n");
    EXPECT_EQ(r[beast::http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
  }
  // None of the refused requests reached the Stavelin server.
  EXPECT_EQ(f.Calls("PermissionFacade/GetUserPermissions").size(), static_cast<std::size_t>(passed));
  EXPECT_TRUE(f.Calls("AuditLogFacade/AddAuditEntry").empty());

  // The open routes are never limited.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(c.Get("/").result_int(), 200u);
    ASSERT_EQ(c.Get("/api/playground").result_int(), 200u);
    ASSERT_EQ(c.Get("/cad-settings").result_int(), 200u);
  }
}

}  // namespace
}  // namespace olvaris::stavelincomponent
