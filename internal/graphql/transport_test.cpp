// The GraphQL endpoint behind the real HTTPS server and administrator
// check, over fake resolvers: the HTTP transports, the hook, and how each
// WebSocket sub-protocol answers faults.
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>

#include "internal/graphql/fake_resolvers_test.h"
#include "internal/graphql/handler.h"
#include "internal/http/auth.h"
#include "internal/http/http.h"
#include "internal/http/server.h"
#include "internal/http/testsupport_test.h"
#include "internal/testutil/testutil.h"

namespace olvaris::graphql {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using testing::Json;
using namespace std::chrono_literals;

// A fake of the administrator check. Every audit entry is accepted, and a token counts as an
// administrator exactly when it starts with "tok-". So "tok-admin" and "tok-ws" pass, while "user"
// is refused (403 in the sub-protocol test).
class adminTokens : public http::stavelinClient {
 public:
  utils::Result<stavelin::AddAuditEntryResponse> AddAuditEntry(const stavelin::AddAuditEntryRequest&) override {
    return stavelin::AddAuditEntryResponse{};
  }
  // rfind from position 0 only tests a prefix: "tok-ws" gives 0 and so true, while "user" gives
  // npos and so false.
  utils::Result<bool> IsAdmin(const std::string& token) override { return token.rfind("tok-", 0) == 0; }
};

struct HookCall {
  std::string kind, name, token;
  std::size_t resolverCallsBefore;
};

// The test's endpoint: the harness's executable schema behind the real router, auth middleware and
// HTTPS server, with a hook that records every operation that reaches execution.
struct Endpoint {
  explicit Endpoint(HandlerOptions o = {}) {
    // The hook may run on request threads or pool threads. It takes mu for hooks, then the
    // mutation resolver's mutex so that the count of resolver calls is read consistently; always
    // lock in this order.
    o.beforeExecute = [this](const gqlengine::Operation& op, const gqlengine::Context& ctx) {
      const std::string* token = UserTokenFrom(ctx);
      std::lock_guard lk(mu);
      std::lock_guard lk2(harness.root->mutation.mu);
      hooks.push_back({std::string(gqlengine::ast::OperationTypeName(op.Kind())), std::string(op.Name()),
                       token ? *token : "<none>", harness.root->mutation.calls.size()});
    };
    handler = CreateHandler(harness.es, std::move(o));
    http::Router r;
    // The handler sits behind the auth middleware, so every request, WebSocket upgrades included,
    // needs an administrator token before the GraphQL handler sees it.
    r.Handle("/api/graphql", http::Route{http::authMiddleware(std::make_shared<adminTokens>(), handler), true,
                                         http::kGraphqlBodyLimit});
    server = std::make_unique<http::testing::RunningServer>(std::move(r));
  }
  // The clients are gone by now: their sockets and operations end on their own.
  ~Endpoint() {
    // Sockets and operations end asynchronously after their clients go, so this waits up to ten
    // seconds for both counts to reach zero and prints them if they do not. The destructor body
    // runs before the members are destroyed, so the server is still up while it waits.
    EXPECT_TRUE(
        testutil::WaitUntil([&] { return handler->OpenWebSockets() == 0 && handler->RunningOperations() == 0; }, 10s))
        << handler->OpenWebSockets() << " sockets, " << handler->RunningOperations() << " operations";
  }
  // Returns a copy made under the lock, because the hook may still be appending from another
  // thread.
  std::vector<HookCall> Hooks() {
    std::lock_guard lk(mu);
    return hooks;
  }

  testing::Harness harness;
  std::shared_ptr<Handler> handler;
  std::mutex mu;
  std::vector<HookCall> hooks;
  // Declared last, so it is destroyed first: the server stops before the hook's mutex, its records
  // and the harness go.
  std::unique_ptr<http::testing::RunningServer> server;
};

// Builds an HTTP/1.1 POST to the endpoint. An empty content type or token leaves that header out,
// which the cases use to test missing headers.
bhttp::request<bhttp::string_body> Post(const std::string& body, const std::string& contentType = "application/json",
                                        const std::string& token = "tok-admin") {
  bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/api/graphql", 11);
  if (!token.empty()) req.set("user-token", token);
  if (!contentType.empty()) req.set(bhttp::field::content_type, contentType);
  req.body() = body;
  return req;
}

// Runs every case in order over one client. The hook checks at the end rely on which of these
// cases actually reached execution.
TEST(GraphqlHttpTransport, AnswersEachMethodAndBody) {
  Endpoint ep;
  http::testing::Client c(ep.server->Port());
  struct Case {
    const char* name;
    bhttp::request<bhttp::string_body> req;
    unsigned status;
    std::string body;  // JSON; "" for no body check
  };
  // A bodiless request builder for the GET, OPTIONS, HEAD and PUT cases; an empty token leaves
  // user-token out.
  auto get = [](std::string target, bhttp::verb v = bhttp::verb::get, std::string token = "tok-admin") {
    bhttp::request<bhttp::string_body> req(v, target, 11);
    if (!token.empty()) req.set("user-token", token);
    return req;
  };
  const std::string siteQuery = R"({"query": "query Site { systemInfo { name } }", "operationName": "Site"})";
  const std::string site = R"({"data": {"systemInfo": {"name": "site-1"}}})";
  // The status and body each case expects. An empty body skips the body check, and the 200 cases
  // with an empty body are errors found before execution.
  Case cases[] = {
      {"POST", Post(siteQuery), 200, site},
      {"POST with charset", Post(siteQuery, "Application/JSON; charset=utf-8"), 200, site},
      {"POST with variables", Post(R"({"query": "mutation M($e: Boolean!) { setCadEnabled(enabled: $e) { isEnabled } }",
                "variables": {"e": true}, "extensions": {}})"),
       200, R"({"data": {"setCadEnabled": {"isEnabled": true}}})"},
      {"GET", get("/api/graphql?query=%7B+systemInfo+%7B+name+%7D+%7D&variables=&extensions=%7B%7D"), 200, site},
      {"GET mutation", get("/api/graphql?query=mutation%7BsetCadEnabled(enabled:true)%7BisEnabled%7D%7D"), 405,
       R"({"errors": [{"message": "GET requests only allow query operations"}]})"},
      {"GET with broken variables", get("/api/graphql?query=%7B__typename%7D&variables=%7B"), 400, ""},
      {"OPTIONS", get("/api/graphql", bhttp::verb::options), 200, ""},
      {"OPTIONS without a token", get("/api/graphql", bhttp::verb::options, ""), 401, ""},
      {"HEAD", get("/api/graphql", bhttp::verb::head), 405, ""},
      {"PUT", get("/api/graphql", bhttp::verb::put), 400, R"({"errors": [{"message": "transport not supported"}]})"},
      {"text/plain", Post(siteQuery, "text/plain"), 400, R"({"errors": [{"message": "transport not supported"}]})"},
      {"no content type", Post(siteQuery, ""), 400, R"({"errors": [{"message": "transport not supported"}]})"},
      {"not JSON", Post("{\"query\": "), 400, ""},
      {"not an object", Post("[1]"), 400,
       R"({"errors": [{"message": "the request must be a JSON object, got array"}]})"},
      {"no query", Post("{}"), 400,
       R"({"errors": [{"message": "no operation provided: the request has no \"query\""}]})"},
      {"query not a string", Post(R"({"query": 7})"), 400,
       R"({"errors": [{"message": "\"query\" must be a string, got number"}]})"},
      {"variables not an object", Post(R"({"query": "{ __typename }", "variables": [1]})"), 400,
       R"({"errors": [{"message": "\"variables\" must be an object, got array"}]})"},
      {"subscription over POST", Post(R"({"query": "subscription { syncStatus }"})"), 400,
       R"({"errors": [{"message": "subscriptions are served over a WebSocket connection only"}]})"},
      {"parse error", Post(R"({"query": "mutation {"})"), 200, ""},
      {"validation error", Post(R"({"query": "mutation { noSuchField }"})"), 200, ""},
      {"variable of the wrong type",
       Post(R"({"query": "mutation M($e: Boolean!) { setCadEnabled(enabled: $e) { isEnabled } }",
                "variables": {"e": "yes"}})"),
       200, ""},
      {"introspection", Post(R"({"query": "{ __schema { queryType { name } } }"})"), 200,
       R"({"data": {"__schema": {"queryType": {"name": "Query"}}}})"},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Read before the request is moved into Send; HEAD answers carry no body to parse.
    const bool head = tc.req.method() == bhttp::verb::head;
    auto res = c.Send(std::move(tc.req));
    EXPECT_EQ(res.result_int(), tc.status) << res.body();
    if (!tc.body.empty()) {
      EXPECT_EQ(Json::parse(res.body()), Json::parse(tc.body)) << res.body();
    }
    // A 200 with no expected body, other than OPTIONS and HEAD, is a parse, validation or
    // variable-type error. Such an answer must carry errors and have no "data" key at all.
    if (tc.status == 200 && !head && tc.body.empty() && std::string(tc.name) != "OPTIONS") {
      // Errors before execution: errors and no data.
      auto j = Json::parse(res.body());
      EXPECT_FALSE(j.contains("data")) << res.body();
      EXPECT_FALSE(j["errors"].empty()) << res.body();
    }
    if (std::string(tc.name) == "OPTIONS") {
      EXPECT_EQ(res[bhttp::field::allow], "OPTIONS, GET, POST");
    }
    // The 401 comes from the auth middleware, not the GraphQL handler, so it, HEAD and OPTIONS are
    // left out of the JSON content-type check.
    if (res.result_int() != 401 && !head && std::string(tc.name) != "OPTIONS") {
      EXPECT_EQ(res[bhttp::field::content_type], "application/json");
    }
  }
  // The hook saw exactly the operations that ran, each before its fields.
  auto hooks = ep.Hooks();
  // Five operations reached the hook, in order: the two Site POSTs, the mutation with variables,
  // the GET query and introspection. The GET mutation (405) and the errors found before execution
  // never call it, which makes the mutation hooks[2].
  ASSERT_EQ(hooks.size(), 5u);
  EXPECT_EQ(hooks[0].kind + ":" + hooks[0].name + ":" + hooks[0].token, "query:Site:tok-admin");
  EXPECT_EQ(hooks[2].kind + ":" + hooks[2].name, "mutation:M");
  // No resolver had run when the mutation's hook fired, so the hook runs before any field
  // resolves.
  EXPECT_EQ(hooks[2].resolverCallsBefore, 0u);
  // Exactly one mutation ran, with the variable's value true; the wrongly typed variable never
  // reached the resolver.
  EXPECT_EQ(ep.harness.root->mutation.calls, std::vector<std::string>{"setCadEnabled:true"});
  // Documents are cached by their text.
  EXPECT_GE(ep.harness.es->Engine().CachedDocuments(), 3u);
}

// A blocking WebSocket client of the endpoint.
class WsClient {
 public:
  WsClient(unsigned short port, std::vector<std::string> protocols, std::string token = "tok-admin",
           std::optional<std::string> origin = std::nullopt)
      : ctx_(asio::ssl::context::tls_client), ws_(io_, ctx_) {
    ctx_.set_verify_mode(asio::ssl::verify_none);
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    std::string offered;
    // The protocols are joined in the client's order: {"graphql-ws", "graphql-transport-ws"} gives
    // "graphql-ws, graphql-transport-ws".
    for (const auto& p : protocols) offered += (offered.empty() ? "" : ", ") + p;
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
      if (!token.empty()) r.set("user-token", token);
      if (origin) r.set(bhttp::field::origin, *origin);
      if (!offered.empty()) r.set(bhttp::field::sec_websocket_protocol, offered);
    }));
  }
  // The host becomes the Host header, which the server compares with the Origin. The error is
  // returned rather than thrown so that tests can assert on it.
  beast::error_code Handshake(std::string host = "localhost") {
    beast::error_code ec;
    ws_.handshake(res_, host, "/api/graphql", ec);
    return ec;
  }
  std::string Protocol() const { return std::string(res_[bhttp::field::sec_websocket_protocol]); }
  void Send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // The next message that is not a keep-alive; null once the server closed.
  Json Read(bool skipKeepAlive = true) {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws_.read(buf, ec);
      if (ec) return nullptr;
      Json j = Json::parse(beast::buffers_to_string(buf.data()));
      const std::string type = j.value("type", "");
      if (skipKeepAlive && (type == "ka" || type == "ping")) continue;
      return j;
    }
  }
  // The close code and reason the server sent; meaningful once Read has returned null.
  int CloseCode() const { return ws_.reason().code; }
  std::string CloseReason() const { return std::string(ws_.reason().reason.c_str()); }

 private:
  asio::io_context io_;
  asio::ssl::context ctx_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  websocket::response_type res_;
};

TEST(GraphqlWebSocket, ChoosesTheSubProtocolAndChecksTheOrigin) {
  Endpoint ep;
  const auto port = ep.server->Port();
  const std::string host = "localhost:" + std::to_string(port);
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    std::optional<std::string> origin;
    std::string token;
    unsigned status;       // of a refused upgrade, 0 when accepted
    std::string protocol;  // answered
    const char* ack;       // first message after connection_init
  };
  const Case cases[] = {
      {"both, client order reversed",
       {"graphql-ws", "graphql-transport-ws"},
       {},
       "tok-admin",
       0,
       "graphql-transport-ws",
       "connection_ack"},
      {"older only", {"graphql-ws"}, {}, "tok-admin", 0, "graphql-ws", "connection_ack"},
      {"neither", {}, {}, "tok-admin", 0, "", "connection_ack"},
      {"unknown only", {"mqtt"}, {}, "tok-admin", 0, "", "connection_ack"},
      {"same origin",
       {"graphql-transport-ws"},
       "https://" + host,
       "tok-admin",
       0,
       "graphql-transport-ws",
       "connection_ack"},
      {"same origin, other letter case",
       {"graphql-transport-ws"},
       "https://LOCALHOST:" + std::to_string(port),
       "tok-admin",
       0,
       "graphql-transport-ws",
       "connection_ack"},
      {"other host", {"graphql-transport-ws"}, "https://evil.example", "tok-admin", 403, "", ""},
      {"other port", {"graphql-transport-ws"}, "https://localhost:1", "tok-admin", 403, "", ""},
      {"null origin", {"graphql-transport-ws"}, "null", "tok-admin", 403, "", ""},
      {"no token", {"graphql-transport-ws"}, {}, "", 401, "", ""},
      {"not an administrator", {"graphql-transport-ws"}, {}, "user", 403, "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A refused upgrade would make the WebSocket handshake fail, so these cases send a hand-made
    // upgrade request over plain HTTP and check its status.
    if (tc.status) {
      // A refused upgrade is an ordinary answer.
      http::testing::Client plain(port);
      bhttp::request<bhttp::string_body> req(bhttp::verb::get, "/api/graphql", 11);
      req.set(bhttp::field::connection, "Upgrade");
      req.set(bhttp::field::upgrade, "websocket");
      req.set(bhttp::field::sec_websocket_version, "13");
      req.set(bhttp::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
      req.set(bhttp::field::sec_websocket_protocol, "graphql-transport-ws");
      if (tc.origin) req.set(bhttp::field::origin, *tc.origin);
      if (!tc.token.empty()) req.set("user-token", tc.token);
      EXPECT_EQ(plain.Send(std::move(req)).result_int(), tc.status);
      continue;
    }
    WsClient c(port, tc.offered, tc.token, tc.origin);
    // The handshake uses Host "localhost:<port>", which is exactly what the same-origin cases put
    // in their Origin.
    auto ec = c.Handshake(host);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(c.Protocol(), tc.protocol);
    c.Send(R"({"type": "connection_init", "payload": {"anything": 1}})");
    EXPECT_EQ(c.Read().value("type", ""), tc.ack);
  }
}

// Runs both sub-protocols on one endpoint. Each round uses a fresh client with the token "tok-ws",
// which differs from the "tok-admin" the other tests send.
TEST(GraphqlWebSocket, OperationsCarryTheUpgradeTokenAndRunSideBySide) {
  Endpoint ep;
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    const bool modern = protocol == "graphql-transport-ws";
    const std::string start = modern ? "subscribe" : "start";
    // A stream of its own: the previous one's worker may still be looking.
    ep.harness.root->subscription.statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(10);
    WsClient c(ep.server->Port(), {protocol}, "tok-ws");
    ASSERT_FALSE(c.Handshake());
    c.Send(R"({"type": "connection_init"})");
    ASSERT_EQ(c.Read().value("type", ""), "connection_ack");
    // A subscription stays open while a query runs beside it.
    c.Send(R"({"id": "s", "type": ")" + start + R"(", "payload": {"query": "subscription { syncStatus }"}})");
    c.Send(R"({"id": "q", "type": ")" + start + R"(", "payload": {"query": "{ systemInfo { name } }"}})");
    Json next = c.Read();
    EXPECT_EQ(next["id"], "q");
    EXPECT_EQ(next["type"], modern ? "next" : "data");
    EXPECT_EQ(next["payload"], Json::parse(R"({"data": {"systemInfo": {"name": "site-1"}}})"));
    EXPECT_EQ(c.Read(), Json::parse(R"({"id": "q", "type": "complete"})"));
    // Feeding the channel after the query has completed shows the subscription stayed open beside
    // it and delivers as its own operation.
    ASSERT_TRUE(ep.harness.root->subscription.statuses->Send(SyncStatusResponseSuccess));
    EXPECT_EQ(c.Read()["payload"], Json::parse(R"({"data": {"syncStatus": "SUCCESS"}})"));
    // Errors before execution come as the protocol's error message.
    c.Send(R"({"id": "bad", "type": ")" + start + R"(", "payload": {"query": "{ nope }"}})");
    Json err = c.Read();
    EXPECT_EQ(err["id"], "bad");
    EXPECT_EQ(err["type"], "error");
    EXPECT_TRUE(err["payload"].is_array() && !err["payload"].empty()) << err.dump();
    // The client ends the subscription: nothing more is sent for it.
    c.Send(R"({"id": "s", "type": ")" + std::string(modern ? "complete" : "stop") + R"("})");
    // After s is ended, the next message read belongs to q2 rather than to s.
    c.Send(R"({"id": "q2", "type": ")" + start + R"(", "payload": {"query": "{ systemInfo { name } }"}})");
    EXPECT_EQ(c.Read()["id"], "q2");
  }
  // Every hook call in both rounds carried the upgrade request's token, so operations take the
  // connection's token, not one of their own.
  std::set<std::string> tokens;
  for (const auto& h : ep.Hooks()) tokens.insert(h.token);
  EXPECT_EQ(tokens, std::set<std::string>{"tok-ws"});
}

TEST(GraphqlWebSocket, ProtocolFaultsGetTheProtocolsAnswer) {
  Endpoint ep;
  const std::string init = R"({"type": "connection_init"})";
  const std::string sub = R"({"id": "1", "type": "subscribe", "payload": {"query": "subscription { syncStatus }"}})";
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    int code;
  };
  // The newer protocol answers each fault by closing: 4401 for subscribe before init, 4429 for a
  // second init, 4409 for a duplicate id, and 4400 for any unreadable or misplaced message.
  const Case modern[] = {
      {"subscribe before init", {sub}, 4401},
      {"second init", {init, init}, 4429},
      {"duplicate id", {init, sub, sub}, 4409},
      {"not JSON", {init, "{"}, 4400},
      {"not an object", {"[]"}, 4400},
      {"no type", {R"({"id": "1"})"}, 4400},
      {"unknown type", {init, R"({"type": "hello"})"}, 4400},
      {"a server's message", {init, R"({"id": "1", "type": "next", "payload": {}})"}, 4400},
      {"subscribe without id", {init, R"({"type": "subscribe", "payload": {"query": "{ __typename }"}})"}, 4400},
      {"subscribe without query", {init, R"({"id": "1", "type": "subscribe", "payload": {}})"}, 4400},
      {"init payload not an object", {R"({"type": "connection_init", "payload": 3})"}, 4400},
  };
  for (const auto& tc : modern) {
    SCOPED_TRACE(tc.name);
    WsClient c(ep.server->Port(), {"graphql-transport-ws"});
    ASSERT_FALSE(c.Handshake());
    // All of a case's messages are sent before any reading, and the loop then drains until the
    // server's close makes Read return null.
    for (const auto& m : tc.messages) c.Send(m);
    Json last;
    while (!(last = c.Read()).is_null()) {
    }
    EXPECT_EQ(c.CloseCode(), tc.code) << c.CloseReason();
  }
  {
    SCOPED_TRACE("ping is answered with pong");
    WsClient c(ep.server->Port(), {"graphql-transport-ws"});
    ASSERT_FALSE(c.Handshake());
    c.Send(R"({"type": "ping", "payload": {"n": 1}})");
    // The pong carries the ping's payload back unchanged; no connection_init is needed for ping.
    EXPECT_EQ(c.Read(), Json::parse(R"({"type": "pong", "payload": {"n": 1}})"));
  }

  // The older protocol answers with messages and keeps the connection.
  WsClient c(ep.server->Port(), {"graphql-ws"});
  ASSERT_FALSE(c.Handshake());
  // In the older protocol the same kinds of fault are answered by messages on one connection that
  // stays open: "{" gets connection_error, a start before init gets an error for id 1, and an
  // unknown type gets an error without an id.
  c.Send("{");
  EXPECT_EQ(c.Read()["type"], "connection_error");
  c.Send(R"({"id": "1", "type": "start", "payload": {"query": "{ __typename }"}})");
  Json early = c.Read();
  EXPECT_EQ(early["type"], "error");
  EXPECT_EQ(early["id"], "1");
  c.Send(init);
  EXPECT_EQ(c.Read()["type"], "connection_ack");
  c.Send(R"({"type": "hello"})");
  EXPECT_EQ(c.Read(), Json::parse(R"({"type": "error", "payload": {"message": "Invalid message type!"}})"));
  const std::string start = R"({"id": "s", "type": "start", "payload": {"query": "subscription { syncStatus }"}})";
  c.Send(start);
  c.Send(start);
  Json dup = c.Read();
  EXPECT_EQ(dup["type"], "error");
  EXPECT_EQ(dup["payload"]["message"], "subscription ID already in use");
  c.Send(R"({"type": "connection_terminate"})");
  // Only connection_terminate ends the connection, with close code 1000.
  EXPECT_TRUE(c.Read().is_null());
  EXPECT_EQ(c.CloseCode(), 1000);
}

TEST(GraphqlWebSocket, KeepAliveInEachProtocolsForm) {
  HandlerOptions o;
  o.keepAlive = 50ms;
  // A 50ms keep-alive interval keeps the test short. Reading without skipping shows the ack first,
  // then three keep-alives in the protocol's own form.
  Endpoint ep(o);
  for (auto [protocol, form] : {std::pair{"graphql-transport-ws", "ping"}, std::pair{"graphql-ws", "ka"}}) {
    SCOPED_TRACE(protocol);
    WsClient c(ep.server->Port(), {protocol});
    ASSERT_FALSE(c.Handshake());
    c.Send(R"({"type": "connection_init"})");
    EXPECT_EQ(c.Read(false)["type"], "connection_ack");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Read(false)["type"], form);
  }
}

}  // namespace
}  // namespace olvaris::graphql
