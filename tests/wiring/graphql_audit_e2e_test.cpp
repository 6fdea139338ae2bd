// The mutation audit as the running program writes it into the simulated
// Stavelin server: the web application's mutations as it sends them, hand-
// typed and misnamed ones, requests that fail before they run, a failing
// audit call, and a mutation over the WebSocket.
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <regex>

#include "internal/graphql/resolvers/audit.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/graphql/resolvers/testing/webapp_operations.h"
#include "internal/http/testing/support.h"
#include "tests/wiring/program.h"

namespace olvaris {
namespace {

using namespace e2e;
using graphql::testing::DetailLines;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

// An audit entry reduced to what the tests compare, its message and detail lines. The defaulted
// equality compares both, and operator<< prints an entry in failure messages as "message"
// {line;line;}.
struct Entry {
  std::string message;
  std::vector<std::string> details;  // sorted lines
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << '"' << e.message << "\" {";
  for (const auto& l : e.details) os << l << ';';
  return os << '}';
}

class AuditE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start runs its own assertions, so a fatal failure inside it ends SetUp here rather than
    // running the test with no program.
    ASSERT_NO_FATAL_FAILURE(r_.Start());
    c_ = http::testing::Client::WhenListening(r_.port, 20s);
    // The client waits up to 20 s for the HTTPS port. On failure, the comma expression dumps the
    // program's log to stderr before the message is streamed.
    ASSERT_TRUE(c_) << (r_.inst.DumpLog(), "not listening");
  }

  // POSTs one operation as the administrator; the parsed answer.
  Json Post(const std::string& query, const Json& variables = Json::object(), const std::string& name = "") {
    // The operation name is sent only when one is given, so hand-typed operations can be posted
    // without one.
    Json body = {{"query", query}, {"variables", variables}};
    if (!name.empty()) body["operationName"] = name;
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/api/graphql", 11);
    req.set("user-token", "tok-admin");
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body.dump();
    auto res = c_->Send(std::move(req));
    // Every answer must come back with status 200 and valid JSON, even one that carries only
    // errors. A body that does not parse yields a null Json, so the caller's checks fail rather
    // than crash.
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    auto j = utils::json::Parse(res.body());
    EXPECT_TRUE(j.ok()) << res.body();
    return j.ok() ? *j : Json();
  }

  // The audit entries the server received since the last call, checked for
  // the fields every entry shares.
  std::vector<Entry> Entries() {
    std::vector<Entry> out;
    // Reads every AddAuditEntry call the simulator journaled and parses its body. Each body must
    // carry the plugin id, the administrator's token and an occurrence time with seven fractional
    // digits.
    for (const auto& call : r_.sim.Calls("AuditLogFacade/AddAuditEntry")) {
      Json e = Json::parse(call.value("body", "{}"));
      EXPECT_EQ(e.value("PluginId", ""), "quembra_olvaris");
      EXPECT_EQ(e.value("UserToken", ""), "tok-admin");
      EXPECT_TRUE(
          std::regex_match(e.value("OccurrenceTime", ""), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{7})")))
          << e.dump();
      const std::string details = e.value("Details", "");
      // The configured password value, the word password and __typename must never reach the
      // details.
      for (const char* secret : {"c2VjcmV0", "password", "__typename"})
        EXPECT_EQ(details.find(secret), std::string::npos) << details;
      out.push_back({e.value("Message", ""), DetailLines(details)});
    }
    // Clearing the journal here makes each call return only the entries written since the previous
    // call.
    r_.sim.ClearJournal();
    return out;
  }

  Running r_;
  std::unique_ptr<http::testing::Client> c_;
};

TEST_F(AuditE2E, WebApplicationMutationsAreAuditedAsNamed) {
  // The mutation documents the web application sends, keyed by operation name. All seven are
  // exercised below, one case each.
  const auto docs = graphql::testing::WebAppMutations(OLVARIS_WEBSITE_OPERATIONS);
  ASSERT_EQ(docs.size(), 7u);
  // CAD settings with a user name and password added. The expected details list userName but have
  // no password line.
  Json config = graphql::testing::CadSettings(false, r_.inst.Drop(), "dispatch.csv", ",");
  config["userName"] = "svc";
  config["password"] = "c2VjcmV0";
  struct Case {
    std::string name;
    Json variables;
    Entry want;
  };
  const std::vector<Case> cases = {
      {"setCadConfig",
       {{"config", config}},
       {"Updated CAD configuration.",
        {"caseNumberColumn=Case", "categoryColumn=Category", "clearanceTimeColumn=Cleared", "csvDelimiter=,",
         "dispatchIdColumn=Dispatch", "dispatchTimeColumn=Dispatched", "fileFormat=csv", "fileName=dispatch.csv",
         "isEnabled=false", "isNetworkDrive=false", "officerNameColumn=Officer", "path=" + r_.inst.Drop(),
         "userName=svc"}}},
      {"setCadEnabled", {{"enabled", false}}, {"Disabled CAD integration.", {}}},
      {"writeXmlTemplateFile",
       {{"content", "<Calls><Call/></Calls>"}},
       {"Updated CAD XML template file.", {"content=<Calls><Call/></Calls>"}}},
      {"triggerSync", Json::object(), {"Triggered CAD sync.", {}}},
      {"createConnectionInfo",
       {{"input", {{"siteName", "North"}, {"endExistingConnections", true}}}},
       {"Created connection file.", {"endExistingConnections=true", "siteName=North"}}},
      {"setSnapshotsLocation",
       {{"path", r_.inst.Drop()}},
       {"Updated olvaris snapshots export location to " + r_.inst.Drop() + ".", {}}},
      {"setSnapshotsEnabled", {{"isEnabled", true}}, {"Enabled olvaris snapshots export.", {}}},
  };
  // Calls made while the program started are dropped, so the first case sees only its own entry.
  r_.sim.ClearJournal();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(docs.count(tc.name));
    // Posted with its operation name, as the web application does. Each mutation must produce
    // exactly one entry.
    Json answer = Post(docs.at(tc.name), tc.variables, tc.name);
    EXPECT_TRUE(answer.contains("data")) << answer.dump();
    EXPECT_EQ(Entries(), std::vector<Entry>{tc.want});
  }
}

TEST_F(AuditE2E, EntriesFollowWhatRunsAndNothingElse) {
  r_.sim.ClearJournal();
  // Typed in the query page: an inline literal, no operation name.
  Post("mutation { setCadEnabled(enabled: true) { isEnabled } }");
  EXPECT_EQ(Entries(), (std::vector<Entry>{{"Enabled CAD integration.", {}}}));
  // A name that says something else than what runs.
  Post("mutation triggerSync($p: String!) { setSnapshotsLocation(path: $p) { path } }", {{"p", r_.inst.Drop()}},
       "triggerSync");
  // The entry follows the field that ran, setSnapshotsLocation, not the operation name
  // triggerSync.
  EXPECT_EQ(Entries(),
            (std::vector<Entry>{{"Updated olvaris snapshots export location to " + r_.inst.Drop() + ".", {}}}));
  // Two mutation fields: one entry each, in order.
  Post("mutation setCadEnabled { setSnapshotsEnabled(isEnabled: false) { isEnabled } triggerSync { success } }", {},
       "setCadEnabled");
  // Each field gets its own entry, in the order the fields appear in the document.
  EXPECT_EQ(Entries(), (std::vector<Entry>{{"Disabled olvaris snapshots export.", {}}, {"Triggered CAD sync.", {}}}));

  // Queries, and operations that fail before they run, leave no entry.
  struct Refused {
    const char* query;
    Json variables;
  };
  // Three failures before anything runs: an unknown selected field, a variable of the wrong type
  // for Boolean!, and a document missing its closing brace. Each is still answered with status
  // 200, but with errors and no data.
  const Refused refused[] = {
      {"mutation setCadEnabled { setCadEnabled(enabled: true) { nope } }", Json::object()},
      {"mutation setCadEnabled($enabled: Boolean!) { setCadEnabled(enabled: $enabled) { isEnabled } }",
       {{"enabled", "yes"}}},
      {"mutation setCadEnabled { setCadEnabled(enabled: true) { isEnabled }", Json::object()},
  };
  for (const auto& f : refused) {
    SCOPED_TRACE(f.query);
    Json answer = Post(f.query, f.variables);
    EXPECT_FALSE(answer.contains("data")) << answer.dump();
    EXPECT_FALSE(answer.value("errors", Json::array()).empty()) << answer.dump();
  }
  // A query runs but is not a mutation, so it leaves no entry. The empty check below also covers
  // the refused operations.
  EXPECT_TRUE(Post("query { cadConfig { isRunning } }").contains("data"));
  EXPECT_TRUE(Entries().empty());

  // A failing audit call is logged and the mutation runs all the same.
  ASSERT_FALSE(r_.sim.Reload(Json::parse(R"({"users": [{"token": "tok-admin", "canManageSystem": true}],
      "faults": {"AuditLogFacade/AddAuditEntry": {"status": 500, "times": 1}}})")));
  Json answer = Post("mutation setSnapshotsEnabled { setSnapshotsEnabled(isEnabled: true) { isEnabled } }");
  // The mutation still completes despite the failed audit call.
  EXPECT_EQ(answer["data"]["setSnapshotsEnabled"]["isEnabled"], true) << answer.dump();
  // The failed call is journaled too, so exactly one call is seen.
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_TRUE(r_.inst.WaitLog("Failed to add audit log entry")) << (r_.inst.DumpLog(), "");
}

// A large template is still audited, its details shortened so that the
// server takes the entry; one over the template limit is refused after its
// entry was written.
TEST_F(AuditE2E, LargeTemplatesAreAuditedShortened) {
  const auto docs = graphql::testing::WebAppMutations(OLVARIS_WEBSITE_OPERATIONS);
  ASSERT_TRUE(docs.count("writeXmlTemplateFile"));
  const std::string& write = docs.at("writeXmlTemplateFile");
  // big is 3 MiB of x plus the 15 tag bytes, and is stored. over holds kMaxXmlTemplateBytes of x
  // plus the tags, so its content is 15 bytes longer than that constant.
  const std::string big = "<Calls>" + std::string(std::size_t(3) << 20, 'x') + "</Calls>";
  const std::string over = "<Calls>" + std::string(graphql::kMaxXmlTemplateBytes, 'x') + "</Calls>";
  struct Case {
    // Held by reference; both strings outlive the loop.
    const std::string& content;
    bool stored;
  } cases[] = {{big, true}, {over, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.content.size());
    r_.sim.ClearJournal();
    Json answer = Post(write, {{"content", tc.content}}, "writeXmlTemplateFile");
    if (tc.stored) {
      // Answers are cut to 300 characters in failure messages because the content is megabytes
      // long.
      EXPECT_EQ(answer["data"]["writeXmlTemplateFile"]["success"], true) << answer.dump().substr(0, 300);
    } else {
      EXPECT_TRUE(answer["data"].is_null()) << answer.dump().substr(0, 300);
      EXPECT_EQ(answer["errors"][0]["extensions"]["code"], "CONFIG_CAD_XML_TEMPLATE_INVALID_FILE") << answer.dump();
    }
    const auto calls = r_.sim.Calls("AuditLogFacade/AddAuditEntry");
    // The refused template also leaves exactly one entry, so the audit call happens before the
    // size check refuses it.
    ASSERT_EQ(calls.size(), 1u) << "the server took the entry";
    const Json e = Json::parse(calls[0].value("body", "{}"));
    EXPECT_EQ(e.value("Message", ""), "Updated CAD XML template file.");
    const std::string details = e.value("Details", "");
    // The details stay within kAuditDetailsLimit, start with the content's first bytes and end
    // with a total. For big, 3145743 content bytes give "3145752 bytes in all]".
    EXPECT_LE(details.size(), graphql::kAuditDetailsLimit);
    EXPECT_EQ(details.rfind("content=<Calls>xxx", 0), 0u) << details.substr(0, 40);
    EXPECT_NE(details.find(std::to_string(tc.content.size() + 9) + " bytes in all]"), std::string::npos)
        << details.substr(details.size() - 60);
  }
}

// Operations over the WebSocket are audited as over HTTP, with the token of
// the upgrade request.
TEST_F(AuditE2E, MutationOverTheWebSocketIsAudited) {
  r_.sim.ClearJournal();
  // The WebSocket is layered over the client's existing TLS stream, borrowed by reference, so the
  // upgrade uses the connection Post uses.
  websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>&> ws(c_->Stream());
  // The upgrade request carries the administrator's token, which Entries expects on the audit
  // entry, and asks for the graphql-transport-ws subprotocol.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set("user-token", "tok-admin");
    req.set(bhttp::field::sec_websocket_protocol, "graphql-transport-ws");
  }));
  ws.handshake("localhost", "/api/graphql");
  auto send = [&](const Json& j) { ws.write(boost::asio::buffer(j.dump())); };
  auto read = [&] {
    boost::beast::flat_buffer b;
    ws.read(b);
    return Json::parse(boost::beast::buffers_to_string(b.data()));
  };
  // Under this protocol the init must be acknowledged before any subscribe message is sent.
  send({{"type", "connection_init"}});
  EXPECT_EQ(read().value("type", ""), "connection_ack");
  // A mutation is sent as a subscribe message, and its result comes back as a next message.
  send({{"id", "1"},
        {"type", "subscribe"},
        {"payload", {{"query", "mutation setCadEnabled { setCadEnabled(enabled: false) { isEnabled } }"}}}});
  Json next = read();
  EXPECT_EQ(next.value("type", ""), "next") << next.dump();
  EXPECT_EQ(Entries(), (std::vector<Entry>{{"Disabled CAD integration.", {}}}));
  // A subscription is never audited.
  send({{"id", "2"}, {"type", "subscribe"}, {"payload", {{"query", "subscription { syncStatus }"}}}});
  send({{"id", "3"}, {"type", "subscribe"}, {"payload", {{"query", "{ cadConfig { isRunning } }"}}}});
  // Messages are discarded until query 3 completes, so that query has run before the journal is
  // checked. Messages for the subscription are skipped along the way.
  for (Json m = read(); !(m.value("id", "") == "3" && m.value("type", "") == "complete"); m = read()) {
  }
  EXPECT_TRUE(Entries().empty());
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace olvaris
