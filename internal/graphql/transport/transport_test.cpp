// The GraphQL endpoint behind the real HTTPS server and administrator
// check, over fake resolvers: the HTTP transports, the hook, and how each
// WebSocket sub-protocol answers faults.
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "internal/graphql/model/testing/fake_resolvers.h"
#include "internal/graphql/transport/handler.h"
#include "internal/graphql/transport/ws_messages.h"
#include "internal/http/auth.h"
#include "internal/http/server.h"
#include "internal/http/testing/support.h"
#include "internal/tasks/taskgroup.h"
#include "internal/testutil/testutil.h"

namespace olvaris::graphql {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using testing::Json;
using namespace std::chrono_literals;

// Any token starting with "tok-" passes, because rfind at position 0 is a prefix test, so "user"
// is refused 403. Refusals are not recorded.
class AdminTokens : public http::Administrators {
 public:
  utils::Result<bool> IsAdmin(const std::string& token) override { return token.rfind("tok-", 0) == 0; }
  void Refused(const std::string&, http::Refusal) override {}
};

// resolverCallsBefore is the number of mutation resolver calls already made when the hook ran,
// which shows whether the hook came before the fields.
struct HookCall {
  std::string kind, name, token;
  std::size_t resolverCallsBefore;
};

// The handler sits behind the real server and auth middleware, with a hook that records every
// call.
struct Endpoint {
  explicit Endpoint(HandlerOptions o = {}) {
    // The hook takes mu and then the fake mutation's lock, so the resolver call count it stores is
    // read under that lock.
    o.beforeExecute = [this](const gqlengine::Operation& op, const gqlengine::Context& ctx) {
      const std::string* token = UserTokenFrom(ctx);
      std::lock_guard lk(mu);
      std::lock_guard lk2(harness.root->mutation.mu);
      hooks.push_back({std::string(gqlengine::ast::OperationTypeName(op.Kind())), std::string(op.Name()),
                       token ? *token : "<none>", harness.root->mutation.calls.size()});
    };
    handler = CreateHandler(harness.es, std::move(o));
    http::Router r;
    r.Handle("/api/graphql",
             http::Route{http::authMiddleware(std::make_shared<AdminTokens>(), handler), true, kRequestBodyLimit});
    server = std::make_unique<http::testing::RunningServer>(std::move(r));
  }
  // The clients are gone by now: their sockets and operations end on their own.
  ~Endpoint() {
    // Each test ends with its clients gone, so this checks that every socket and operation they
    // left ends within 10 s on its own.
    EXPECT_TRUE(
        testutil::WaitUntil([&] { return handler->OpenWebSockets() == 0 && handler->RunningOperations() == 0; }, 10s))
        << handler->OpenWebSockets() << " sockets, " << handler->RunningOperations() << " operations";
  }
  // Returns a copy taken under mu, since the hook may still run on other threads.
  std::vector<HookCall> Hooks() {
    std::lock_guard lk(mu);
    return hooks;
  }

  testing::Harness harness;
  std::shared_ptr<Handler> handler;
  std::mutex mu;
  std::vector<HookCall> hooks;
  std::unique_ptr<http::testing::RunningServer> server;
};

// An empty token or content type leaves that header out, so requests without them can be built.
bhttp::request<bhttp::string_body> Post(const std::string& body, const std::string& contentType = "application/json",
                                        const std::string& token = "tok-admin") {
  bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/api/graphql", 11);
  if (!token.empty()) req.set("user-token", token);
  if (!contentType.empty()) req.set(bhttp::field::content_type, contentType);
  req.body() = body;
  return req;
}

TEST(GraphqlHttpTransport, AnswersEachMethodAndBody) {
  Endpoint ep;
  http::testing::Client c(ep.server->Port());
  struct Case {
    const char* name;
    bhttp::request<bhttp::string_body> req;
    unsigned status;
    std::string body;  // JSON; "" for no body check
  };
  // Builds a bodiless request for GET, OPTIONS, HEAD or PUT, leaving the token header out when the
  // token is empty.
  auto get = [](std::string target, bhttp::verb v = bhttp::verb::get, std::string token = "tok-admin") {
    bhttp::request<bhttp::string_body> req(v, target, 11);
    if (!token.empty()) req.set("user-token", token);
    return req;
  };
  const std::string siteQuery = R"({"query": "query Site { systemInfo { name } }", "operationName": "Site"})";
  const std::string site = R"({"data": {"systemInfo": {"name": "site-1"}}})";
  // Each case gives the status and body expected: a GET mutation is refused 405 before the hook,
  // parse, validation and coercion errors come back 200, and malformed request objects get 400.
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
    // HEAD answers carry no body, so the body checks are skipped for them. The flag is read before
    // the request is moved into Send.
    const bool head = tc.req.method() == bhttp::verb::head;
    auto res = c.Send(std::move(tc.req));
    EXPECT_EQ(res.result_int(), tc.status) << res.body();
    if (!tc.body.empty()) {
      EXPECT_EQ(Json::parse(res.body()), Json::parse(tc.body)) << res.body();
    }
    // A 200 with no expected body, other than OPTIONS, is one of the three errors before
    // execution: parse, validation or coercion.
    if (tc.status == 200 && !head && tc.body.empty() && std::string(tc.name) != "OPTIONS") {
      // Errors before execution: errors and no data.
      auto j = Json::parse(res.body());
      EXPECT_FALSE(j.contains("data")) << res.body();
      EXPECT_FALSE(j["errors"].empty()) << res.body();
    }
    if (std::string(tc.name) == "OPTIONS") {
      EXPECT_EQ(res[bhttp::field::allow], "OPTIONS, GET, POST");
    }
    // The 401 comes from the auth middleware, and HEAD and OPTIONS answers have no JSON body, so
    // only the rest must be JSON.
    if (res.result_int() != 401 && !head && std::string(tc.name) != "OPTIONS") {
      EXPECT_EQ(res[bhttp::field::content_type], "application/json");
    }
  }
  // The hook saw exactly the operations that ran, each before its fields.
  auto hooks = ep.Hooks();
  // Five requests reached execution: the two site POSTs, the mutation POST, the GET and the
  // introspection. The refused GET mutation never got to the hook, and no resolver had run when
  // the mutation's hook call was recorded.
  ASSERT_EQ(hooks.size(), 5u);
  EXPECT_EQ(hooks[0].kind + ":" + hooks[0].name + ":" + hooks[0].token, "query:Site:tok-admin");
  EXPECT_EQ(hooks[2].kind + ":" + hooks[2].name, "mutation:M");
  EXPECT_EQ(hooks[2].resolverCallsBefore, 0u);
  // Only the POST mutation ran its resolver.
  EXPECT_EQ(ep.harness.root->mutation.calls, std::vector<std::string>{"setCadEnabled:true"});
  // Documents are cached by their text.
  EXPECT_GE(ep.harness.es->Engine().CachedDocuments(), 3u);
}

// A WebSocket upgrade as a plain HTTP request, for the answers that refuse it.
bhttp::request<bhttp::string_body> UpgradeRequest(const std::string& token, const std::string& protocol = "",
                                                  const std::optional<std::string>& origin = std::nullopt) {
  // Sent through a plain HTTP client, so a refused upgrade is read as an ordinary response.
  bhttp::request<bhttp::string_body> req(bhttp::verb::get, "/api/graphql", 11);
  req.set(bhttp::field::connection, "Upgrade");
  req.set(bhttp::field::upgrade, "websocket");
  req.set(bhttp::field::sec_websocket_version, "13");
  req.set(bhttp::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  if (!protocol.empty()) req.set(bhttp::field::sec_websocket_protocol, protocol);
  if (origin) req.set(bhttp::field::origin, *origin);
  if (!token.empty()) req.set("user-token", token);
  return req;
}

// A blocking WebSocket client of the endpoint.
class WsClient {
 public:
  // Connects over TLS without checking the certificate and offers the protocols as one
  // comma-separated header, in the order given. The token and origin reach the handshake request
  // through the decorator.
  WsClient(unsigned short port, std::vector<std::string> protocols, std::string token = "tok-admin",
           std::optional<std::string> origin = std::nullopt)
      : ctx_(asio::ssl::context::tls_client), ws_(io_, ctx_) {
    ctx_.set_verify_mode(asio::ssl::verify_none);
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    std::string offered;
    for (const auto& p : protocols) offered += (offered.empty() ? "" : ", ") + p;
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
      if (!token.empty()) r.set("user-token", token);
      if (origin) r.set(bhttp::field::origin, *origin);
      if (!offered.empty()) r.set(bhttp::field::sec_websocket_protocol, offered);
    }));
  }
  // Returns the handshake error instead of throwing so a test can assert on it. res_ keeps the
  // server's answer for Protocol.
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
      // Any read error, the server's close included, ends as null, which the tests take as
      // "closed".
      if (ec) return nullptr;
      Json j = Json::parse(beast::buffers_to_string(buf.data()));
      const std::string type = j.value("type", "");
      // "ka" is the keep-alive of graphql-ws and "ping" that of graphql-transport-ws, as the
      // keep-alive test checks.
      if (skipKeepAlive && (type == "ka" || type == "ping")) continue;
      return j;
    }
  }
  // The next message byte for byte, keep-alives left out.
  std::string ReadText() {
    // Unlike Read, this throws on a closed socket and returns the exact bytes, so tests can
    // compare the message text itself.
    for (;;) {
      beast::flat_buffer buf;
      ws_.read(buf);
      std::string text = beast::buffers_to_string(buf.data());
      const std::string type = Json::parse(text).value("type", "");
      if (type != "ka" && type != "ping") return text;
    }
  }
  // Part of the next message: at most n bytes of it.
  std::string ReadSome(std::size_t n) {
    beast::flat_buffer buf;
    // read_some stops after at most n bytes and leaves the rest of the message in the socket for
    // ReadRest.
    ws_.read_some(buf, n);
    return beast::buffers_to_string(buf.data());
  }
  // The rest of a message begun with ReadSome.
  std::string ReadRest() {
    beast::flat_buffer buf;
    while (!ws_.is_message_done()) ws_.read_some(buf, 1 << 20);
    return beast::buffers_to_string(buf.data());
  }
  // Reads (keep-alives too) until the server closes or `limit` passes;
  // true when it closed. Needs a short keep-alive to notice the time.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    // Keep-alives must not be skipped here: each one returns from Read, so the deadline is checked
    // again. Without them, a quiet socket would block past the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
      if (Read(false).is_null()) return true;
    return false;
  }
  // Ends the TCP stream towards the server; reading goes on.
  void HalfClose() { beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_send); }
  // The code and reason from the server's close frame, meaningful only after a read returned null.
  int CloseCode() const { return ws_.reason().code; }
  std::string CloseReason() const { return std::string(ws_.reason().reason.c_str()); }

 private:
  asio::io_context io_;
  asio::ssl::context ctx_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  websocket::response_type res_;
};

// Refused upgrades are checked through a plain client. Accepted ones check the protocol chosen and
// that connection_init is acknowledged.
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
  // graphql-transport-ws is chosen over graphql-ws whatever the client's order, and with no
  // protocol or only unknown ones the upgrade still succeeds with none named. The origin must
  // match the server's own host and port, in any letter case, so other hosts, other ports and
  // "null" get 403.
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
    // A refused upgrade gives an HTTP status and never becomes a socket, so it is sent as an
    // ordinary request.
    if (tc.status) {
      // A refused upgrade is an ordinary answer.
      http::testing::Client plain(port);
      EXPECT_EQ(plain.Send(UpgradeRequest(tc.token, "graphql-transport-ws", tc.origin)).result_int(), tc.status);
      continue;
    }
    WsClient c(port, tc.offered, tc.token, tc.origin);
    auto ec = c.Handshake(host);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(c.Protocol(), tc.protocol);
    // The init payload holds an arbitrary member, and the connection is still acknowledged.
    c.Send(R"({"type": "connection_init", "payload": {"anything": 1}})");
    EXPECT_EQ(c.Read().value("type", ""), tc.ack);
  }
}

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
    // The query is sent after the subscription yet answered first, next and then complete, because
    // no event has been sent yet.
    c.Send(R"({"id": "q", "type": ")" + start + R"(", "payload": {"query": "{ systemInfo { name } }"}})");
    Json next = c.Read();
    EXPECT_EQ(next["id"], "q");
    EXPECT_EQ(next["type"], modern ? "next" : "data");
    EXPECT_EQ(next["payload"], Json::parse(R"({"data": {"systemInfo": {"name": "site-1"}}})"));
    EXPECT_EQ(c.Read(), Json::parse(R"({"id": "q", "type": "complete"})"));
    // Only now is an event sent, so the next message read is the subscription's.
    ASSERT_TRUE(ep.harness.root->subscription.statuses->Send(kSyncStatusResponseSuccess));
    EXPECT_EQ(c.Read()["payload"], Json::parse(R"({"data": {"syncStatus": "SUCCESS"}})"));
    // Errors before execution come as the protocol's error message.
    c.Send(R"({"id": "bad", "type": ")" + start + R"(", "payload": {"query": "{ nope }"}})");
    // An unknown field fails validation, so the answer is one error message with the errors array
    // as its payload, not next and complete.
    Json err = c.Read();
    EXPECT_EQ(err["id"], "bad");
    EXPECT_EQ(err["type"], "error");
    EXPECT_TRUE(err["payload"].is_array() && !err["payload"].empty()) << err.dump();
    // The client ends the subscription: nothing more is sent for it.
    c.Send(R"({"id": "s", "type": ")" + std::string(modern ? "complete" : "stop") + R"("})");
    // A query sent after the stop shows the socket still serves, and its id coming next shows
    // nothing more arrived for s.
    c.Send(R"({"id": "q2", "type": ")" + start + R"(", "payload": {"query": "{ systemInfo { name } }"}})");
    EXPECT_EQ(c.Read()["id"], "q2");
  }
  // Every hook call, in both protocols, carried the token of the upgrade request.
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
  // The close code graphql-transport-ws sends for each fault: 4401 for an operation before init,
  // 4429 for a second init, 4409 for a reused id, and 4400 for any malformed or unexpected
  // message.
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
    for (const auto& m : tc.messages) c.Send(m);
    Json last;
    // Reads until the server closes, then checks the close code it sent.
    while (!(last = c.Read()).is_null()) {
    }
    EXPECT_EQ(c.CloseCode(), tc.code) << c.CloseReason();
  }
  {
    SCOPED_TRACE("ping is answered with pong");
    WsClient c(ep.server->Port(), {"graphql-transport-ws"});
    ASSERT_FALSE(c.Handshake());
    // The pong echoes the ping's payload.
    c.Send(R"({"type": "ping", "payload": {"n": 1}})");
    EXPECT_EQ(c.Read(), Json::parse(R"({"type": "pong", "payload": {"n": 1}})"));
  }

  // The older protocol answers with messages and keeps the connection.
  WsClient c(ep.server->Port(), {"graphql-ws"});
  ASSERT_FALSE(c.Handshake());
  // The older protocol answers faults with messages on the open socket: connection_error for bad
  // JSON, error with the id for a start before init, and error for an unknown type or a reused id.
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
  // connection_terminate ends the socket with a normal close, code 1000.
  c.Send(R"({"type": "connection_terminate"})");
  EXPECT_TRUE(c.Read().is_null());
  EXPECT_EQ(c.CloseCode(), 1000);
}

// With a 50 ms interval, three keep-alives follow the ack in a row: ping in graphql-transport-ws
// and ka in graphql-ws.
TEST(GraphqlWebSocket, KeepAliveInEachProtocolsForm) {
  HandlerOptions o;
  o.keepAlive = 50ms;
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

// A systemInfo whose name is this many bytes, and the answer it gives.
std::string BigName(std::size_t bytes) { return std::string(bytes, 'n'); }
// Replaces the systemInfo resolver for every later operation of that endpoint.
void AnswerBigNames(Endpoint& ep, std::size_t bytes) {
  ep.harness.root->query.systemInfo = [bytes](auto&) { return graphql::SystemInfo{BigName(bytes)}; };
}

// Each answer is 6 MiB, larger than the 4 MiB write queue bound, and must still arrive whole. With
// a 2 ms keep-alive and two operations at once, pings and the second answer wait beside the one
// being written.
TEST(GraphqlWebSocket, AnswersLargerThanTheWriteQueueArriveWhole) {
  // The default bound (4 MiB) on what waits to be written.
  constexpr std::size_t kName = std::size_t(6) << 20;
  struct Case {
    const char* protocol;
    std::chrono::milliseconds keepAlive;  // short: pings wait beside the answers
    int operations;                       // sent at once
  };
  const Case cases[] = {
      {"graphql-transport-ws", 10000ms, 1},
      {"graphql-ws", 10000ms, 1},
      {"graphql-transport-ws", 2ms, 2},
      {"graphql-ws", 2ms, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.protocol) + " keep-alive " + std::to_string(tc.keepAlive.count()) + " ms, " +
                 std::to_string(tc.operations) + " at once");
    HandlerOptions o;
    o.keepAlive = tc.keepAlive;
    Endpoint ep(o);
    AnswerBigNames(ep, kName);
    const bool modern = std::string(tc.protocol) == "graphql-transport-ws";
    WsClient c(ep.server->Port(), {tc.protocol});
    ASSERT_FALSE(c.Handshake());
    c.Send(R"({"type": "connection_init"})");
    ASSERT_EQ(c.Read().value("type", ""), "connection_ack");
    for (int i = 0; i < tc.operations; ++i)
      c.Send(R"({"id": ")" + std::to_string(i) + R"(", "type": ")" + (modern ? "subscribe" : "start") +
             R"(", "payload": {"query": "{ systemInfo { name } }"}})");
    std::map<std::string, int> answers, completes;
    // Each operation gives two messages, its answer and its complete, read in whatever order they
    // interleave.
    for (int i = 0; i < 2 * tc.operations; ++i) {
      Json m = c.Read();
      ASSERT_FALSE(m.is_null()) << "closed " << c.CloseCode() << " " << c.CloseReason();
      const std::string type = m.value("type", "");
      if (type == "complete") {
        ++completes[m["id"]];
        continue;
      }
      ASSERT_EQ(type, modern ? "next" : "data") << m.dump().substr(0, 200);
      EXPECT_EQ(m["payload"]["data"]["systemInfo"]["name"].get_ref<const std::string&>().size(), kName);
      // An id's complete count must still be zero when its answer arrives, because complete never
      // overtakes next.
      EXPECT_EQ(completes[m["id"]], 0) << "complete before its answer";
      ++answers[m["id"]];
    }
    for (int i = 0; i < tc.operations; ++i) {
      EXPECT_EQ(answers[std::to_string(i)], 1);
      EXPECT_EQ(completes[std::to_string(i)], 1);
    }
  }
}

// Answers from 64 KiB to 16 MiB, so some are fully written before the half-close and others are
// still going out. The 64 MiB queue keeps the queue bound out of play.
TEST(GraphqlWebSocket, ASlowReaderThatHalfClosesEndsItsSessionCleanly) {
  // The session ends (the end of the client's stream) while its writer is
  // still busy with a message: small ones are written by then, large ones
  // not (larger than the socket buffers).
  const std::size_t sizes[] = {std::size_t(64) << 10, std::size_t(1) << 20, std::size_t(16) << 20};
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(protocol + ", " + std::to_string(size) + " bytes");
      HandlerOptions o;
      o.writeQueueLimit = std::size_t(64) << 20;
      Endpoint ep(o);
      AnswerBigNames(ep, size);
      auto c = std::make_unique<WsClient>(ep.server->Port(), std::vector<std::string>{protocol});
      ASSERT_FALSE(c->Handshake());
      c->Send(R"({"type": "connection_init"})");
      ASSERT_EQ(c->Read().value("type", ""), "connection_ack");
      if (protocol == "graphql-ws") {
        // Read(false) returns the keep-alive itself, and a ka is expected right after the
        // graphql-ws ack, before the start is sent.
        ASSERT_EQ(c->Read(false).value("type", ""), "ka");
      }
      c->Send(R"({"id": "1", "type": ")" + std::string(protocol == "graphql-ws" ? "start" : "subscribe") +
              R"(", "payload": {"query": "{ systemInfo { name } }"}})");
      // Reading 64 bytes shows the answer has begun before the client ends its side of the stream.
      std::string text = c->ReadSome(64);
      ASSERT_FALSE(text.empty());
      c->HalfClose();
      // No event tells when the server has seen the end of the stream; it
      // needs far less than this.
      std::this_thread::sleep_for(100ms);
      // Either the whole message arrives and parses to the expected name, or the session ended
      // mid-message and the read throws. Both outcomes are accepted.
      try {
        text += c->ReadRest();
        // What arrives is the message as sent, never freed memory.
        Json m = Json::parse(text);
        EXPECT_EQ(m["payload"]["data"]["systemInfo"]["name"], BigName(size)) << text.substr(0, 300);
      } catch (const boost::system::system_error&) {
        // The stream was cut (the session had ended): fine.
      }
      // Dropping the client closes its socket, and the endpoint's destructor then checks that the
      // session and operation ended.
      c.reset();
      // The session and its operation end (checked as the endpoint goes).
    }
  }
}

// Where a fake resolver waits until the test opens it or its operation is
// cancelled.
struct Gate {
  std::mutex mu;
  bool open = false;
  std::atomic<int> waiting{0}, cancelled{0};

  void Open() {
    std::lock_guard lk(mu);
    open = true;
  }
  // Polls every 2 ms until the test opens the gate or the operation's context is done. waiting
  // counts resolvers inside, and cancelled counts those let out by cancellation.
  void Wait(const gqlengine::Context& ctx) {
    ++waiting;
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (open) break;
      }
      if (ctx.Done()) {
        ++cancelled;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    --waiting;
  }
};

std::shared_ptr<Gate> GateSystemInfo(testing::Harness& h) {
  auto gate = std::make_shared<Gate>();
  // The resolver blocks on the gate with its field's context, so cancelling the operation releases
  // it.
  h.root->query.systemInfo = [gate](const ResolverContext& fc) -> Result<std::optional<graphql::SystemInfo>> {
    gate->Wait(fc.Ctx());
    return graphql::SystemInfo{"site-1"};
  };
  return gate;
}

// Builds the message that starts an operation in either protocol. extra is spliced into the
// payload after the query, so it must begin with a comma.
std::string Subscribe(const std::string& protocol, const std::string& id, const std::string& query,
                      const std::string& extra = "") {
  return R"({"id": ")" + id + R"(", "type": ")" + (protocol == "graphql-ws" ? "start" : "subscribe") +
         R"(", "payload": {"query": ")" + query + "\"" + extra + "}}";
}
// The client ends an operation with stop in graphql-ws and complete in graphql-transport-ws.
std::string Unsubscribe(const std::string& protocol, const std::string& id) {
  return R"({"id": ")" + id + R"(", "type": ")" + (protocol == "graphql-ws" ? "stop" : "complete") + R"("})";
}

// An acknowledged connection of the protocol.
std::unique_ptr<WsClient> Connected(unsigned short port, const std::string& protocol,
                                    const std::string& token = "tok-admin") {
  // After a failed handshake the failure is recorded and the unconnected client is returned, so
  // the test fails at its own next checks.
  auto c = std::make_unique<WsClient>(port, std::vector<std::string>{protocol}, token);
  if (auto ec = c->Handshake()) {
    ADD_FAILURE() << ec.message();
    return c;
  }
  c->Send(R"({"type": "connection_init"})");
  EXPECT_EQ(c->Read().value("type", ""), "connection_ack");
  return c;
}

TEST(GraphqlWebSocket, StoppingTheServerEndsTheRunningOperationsFirst) {
  testing::Harness harness;
  auto gate = GateSystemInfo(harness);
  // Only a weak reference is kept, so the test can see the handler destroyed along with the
  // server.
  std::weak_ptr<Handler> handler;
  std::unique_ptr<http::testing::RunningServer> server;
  {
    // The router holds the handler's last reference, as in the service.
    auto h = CreateHandler(harness.es);
    handler = h;
    http::Router r;
    r.Handle("/api/graphql",
             http::Route{http::authMiddleware(std::make_shared<AdminTokens>(), h), true, kRequestBodyLimit});
    server = std::make_unique<http::testing::RunningServer>(std::move(r));
  }
  // graphql-transport-ws runs first and ends its blocked query by unsubscribing. graphql-ws then
  // stops the whole server while its query is still blocked.
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    auto c = Connected(server->Port(), protocol);
    c->Send(Subscribe(protocol, "q", "{ systemInfo { name } }"));
    ASSERT_TRUE(testutil::WaitUntil([&] { return gate->waiting == 1; }, 10s));
    if (protocol == "graphql-ws") {
      const int before = gate->cancelled;
      // Destroying the server drops the router and with it the handler, whose Shutdown cancels the
      // blocked resolver and waits for it.
      server.reset();
      // The operation was cancelled and ended before the server's sockets
      // and I/O context went; nothing runs on after it.
      EXPECT_TRUE(handler.expired());
      // Exactly one cancellation happened, and no resolver was left waiting by the time reset
      // returned.
      EXPECT_EQ(gate->cancelled, before + 1);
      EXPECT_EQ(gate->waiting, 0);
      // The gate is opened so nothing more can block on it, and the loop ends because the server
      // is gone.
      gate->Open();
      break;
    }
    c->Send(Unsubscribe(protocol, "q"));
    ASSERT_TRUE(testutil::WaitUntil([&] { return gate->waiting == 0; }, 10s));
  }
}

// While a RefuseThreadStarts is in scope, new threads fail to start, yet the subscription and the
// query are still served.
TEST(GraphqlWebSocket, OperationsNeedNoThreadOfTheirOwn) {
  Endpoint ep;
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    ep.harness.root->subscription.statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(10);
    auto c = Connected(ep.server->Port(), protocol);
    // At the system's thread limit a subscription and a query still run.
    tasks::testing::RefuseThreadStarts refused;
    c->Send(Subscribe(protocol, "s", "subscription { syncStatus }"));
    c->Send(Subscribe(protocol, "q", "{ systemInfo { name } }"));
    // The query is answered first, because the event is sent only after its complete is read.
    EXPECT_EQ(c->Read()["payload"], Json::parse(R"({"data": {"systemInfo": {"name": "site-1"}}})"));
    EXPECT_EQ(c->Read()["type"], "complete");
    ASSERT_TRUE(ep.harness.root->subscription.statuses->Send(kSyncStatusResponseSuccess));
    Json event = c->Read();
    EXPECT_EQ(event["id"], "s");
    EXPECT_EQ(event["payload"], Json::parse(R"({"data": {"syncStatus": "SUCCESS"}})"));
  }
}

// Events that come faster than the socket takes them wait and go out
// together: each arrives whole, in the order it came, and answers of other
// operations keep their own order (next before complete).
TEST(GraphqlWebSocket, ABurstOfEventsArrivesWholeAndInOrder) {
  Endpoint ep;
  const SyncStatusResponse cycle[] = {kSyncStatusResponseProcessing, kSyncStatusResponseSuccess,
                                      kSyncStatusResponseFail};
  constexpr int kEvents = 300;
  constexpr int kQueries = 20;
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    // The channel holds all 300 events, so TrySend never finds it full.
    auto statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(kEvents);
    ep.harness.root->subscription.statuses = statuses;
    AnswerBigNames(ep, 64 << 10);  // answers larger than a TLS record between the events
    auto c = Connected(ep.server->Port(), protocol);
    c->Send(Subscribe(protocol, "s", "subscription { syncStatus }"));
    // Events are sent only once the subscription runs, so none is sent before it listens.
    ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->RunningOperations() == 1; }, 10s));
    for (int i = 0; i < kEvents; ++i) {
      ASSERT_TRUE(statuses->TrySend(cycle[i % 3]));
      // With 300 events and 20 queries, a query goes out every 15 events, at i = 0, 15, ..., 285,
      // so exactly 20 are sent.
      if (i % (kEvents / kQueries) == 0)
        c->Send(Subscribe(protocol, "q" + std::to_string(i), "{ systemInfo { name } }"));
    }
    int events = 0;
    std::map<std::string, int> answered;  // 1: next seen, 2: complete after it
    // Reads until all 300 events have come and each of the 20 queries has had both its answer and
    // its complete.
    while (events < kEvents || answered.size() < kQueries ||
           std::any_of(answered.begin(), answered.end(), [](const auto& a) { return a.second != 2; })) {
      Json m = c->Read();
      ASSERT_FALSE(m.is_null()) << "closed " << c->CloseCode() << " " << c->CloseReason();
      const std::string id = m.value("id", ""), type = m.value("type", "");
      if (id == "s") {
        // Events must arrive in the order sent: event n carries cycle[n % 3].
        ASSERT_EQ(m["payload"]["data"]["syncStatus"], cycle[events % 3].String()) << "event " << events;
        ++events;
        continue;
      }
      // state goes from 0 to 1 on the answer and from 1 to 2 on complete, and any other step
      // fails.
      auto& state = answered[id];
      if (type == "complete") {
        ASSERT_EQ(state, 1) << id << ": complete before its answer";
        state = 2;
      } else {
        ASSERT_EQ(state, 0) << id << ": answered twice";
        ASSERT_EQ(m["payload"]["data"]["systemInfo"]["name"].get_ref<const std::string&>().size(), 64u << 10);
        state = 1;
      }
    }
    c->Send(Unsubscribe(protocol, "s"));
  }
}

// A page of one recording whose officer's name is this long.
std::shared_ptr<CadRecordingsResponse> PageOf(std::int64_t syncId, std::size_t officer = 1) {
  // A page with one row and a total count of 1, in which only syncId and the officer name's length
  // vary.
  auto r = std::make_shared<CadRecordingsResponse>();
  r->Sync = CadSync{};
  r->Sync->SyncID = syncId;
  r->CadData = CadData{};
  r->CadData->TotalCount = 1;
  auto rows = std::make_shared<CadEventPage>();
  rows->rows.emplace_back().Officer = std::string(officer, 'o');
  r->CadData->Recordings = std::move(rows);
  return r;
}
constexpr const char* kPageQuery =
    "subscription { cadRecordings(skip: 0, take: 1, filter: {dateFilter: {}, sortFilter: {}}) "
    "{ sync { syncId } cadData { totalCount recordings { officer } } } }";

// A response goes out as the message's head, the response text it shares
// with other operations, and the closing brace: byte for byte the message
// built whole, in each protocol and whatever its id holds.
TEST(GraphqlWebSocket, ASharedResponseGoesOutAsTheMessageBuiltWhole) {
  Endpoint ep;
  struct Case {
    const char* protocol;
    std::string idJson;  // as the client sends it
    std::string id;      // as the server answers it
  };
  // Ids with quotes, backslashes, non-ASCII and control characters must come back escaped as
  // WsMessage escapes them. graphql-ws also takes an integer id and answers it as a string of its
  // digits.
  const Case cases[] = {
      {"graphql-transport-ws", R"("1")", "1"},
      {"graphql-transport-ws", R"("a\"b\\c\u00e9\n\u2028")", "a\"b\\c\xc3\xa9\n\xe2\x80\xa8"},
      {"graphql-ws", R"("s-1")", "s-1"},
      {"graphql-ws", R"("\u0001<>")", "\x01<>"},
      {"graphql-ws", "7", "7"},  // an integer id is answered as its digits
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.protocol) + " " + tc.idJson);
    const bool modern = std::string(tc.protocol) == "graphql-transport-ws";
    const std::string next = modern ? "next" : "data";
    auto pages = std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(10);
    ep.harness.root->subscription.recordings = pages;
    auto c = Connected(ep.server->Port(), tc.protocol);
    // The id is spliced in as raw JSON, so each case's escapes reach the server as written.
    auto start = [&](const std::string& query) {
      c->Send(R"({"id": )" + tc.idJson + R"(, "type": ")" + (modern ? "subscribe" : "start") +
              R"(", "payload": {"query": ")" + query + "\"}}");
    };
    // A query's answer, then, under the same id, a page's events.
    start("{ systemInfo { name } }");
    // Compared as text, not as parsed JSON, so any difference in the bytes fails.
    EXPECT_EQ(c->ReadText(), detail::WsMessage(next, &tc.id, R"({"data":{"systemInfo":{"name":"site-1"}}})"));
    EXPECT_EQ(c->ReadText(), detail::WsMessage("complete", &tc.id));
    start(kPageQuery);
    // Two pages give two events under the same id, with syncId 1 and then 2.
    for (std::int64_t sync = 1; sync <= 2; ++sync) {
      ASSERT_TRUE(pages->Send(PageOf(sync)));
      EXPECT_EQ(c->ReadText(),
                detail::WsMessage(next, &tc.id,
                                  R"({"data":{"cadRecordings":{"sync":{"syncId":)" + std::to_string(sync) +
                                      R"(},"cadData":{"totalCount":1,"recordings":[{"officer":"o"}]}}}})"));
    }
    // Closing the channel ends the stream, which the client sees as complete.
    pages->Close();
    EXPECT_EQ(c->ReadText(), detail::WsMessage("complete", &tc.id));
  }
}

// The bound on what waits to be written counts each message in full,
// though the waiting events hold one shared text between them: a reader
// that stops is dropped for it (and for nothing else here).
TEST(GraphqlWebSocket, SharedTextsCountInFullAgainstTheWriteQueue) {
  HandlerOptions o;
  // A 256 KiB bound, far below what 400 events of about 64 KiB each add up to.
  o.writeQueueLimit = std::size_t(256) << 10;
  // A 10 minute stall limit keeps a stalled write from dropping the reader here.
  o.writeStall = 10min;
  Endpoint ep(o);
  // Far more in all than the socket buffers and the bound hold.
  constexpr int kEvents = 400;
  // One page object is sent 400 times. The events share its response text, but each queued message
  // counts in full.
  const auto page = PageOf(1, std::size_t(64) << 10);
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    auto logs = testutil::CaptureLog("warn");
    auto pages = std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(kEvents);
    ep.harness.root->subscription.recordings = pages;
    auto c = Connected(ep.server->Port(), protocol);
    c->Send(Subscribe(protocol, "p", kPageQuery));
    ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->RunningOperations() == 1; }, 10s));
    // The client reads no more from here.
    for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(pages->TrySend(page));
    // The client has stopped reading, so the server must drop the socket on its own and log that
    // the queue was full.
    EXPECT_TRUE(testutil::WaitUntil([&] { return ep.handler->OpenWebSockets() == 0; }, 20s))
        << "a stopped reader kept its socket";
    EXPECT_TRUE(logs->Contains("write queue full"));
    // Dropping the client lets the subscription end, and the pass waits for that so the next
    // protocol starts with no operations.
    c.reset();
    ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->RunningOperations() == 0; }, 10s));
  }
}

TEST(GraphqlWebSocket, ActiveOperationsPerSocketAreBounded) {
  Endpoint ep;
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    ep.harness.root->subscription.statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(10);
    auto c = Connected(ep.server->Port(), protocol);
    // Fills the socket to 100 active operations with subscriptions that stay open.
    for (std::size_t i = 0; i < kMaxOperationsPerSocket; ++i)
      c->Send(Subscribe(protocol, std::string("s").append(std::to_string(i)), "subscription { syncStatus }"));
    ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->RunningOperations() == kMaxOperationsPerSocket; }, 20s))
        << ep.handler->RunningOperations();
    // One more is refused alone; the socket and the others stay.
    c->Send(Subscribe(protocol, "extra", "{ systemInfo { name } }"));
    // The 101st operation gets an error of its own carrying kTooManyOperationsMessage, while the
    // socket and the 100 stay.
    Json refused = c->Read();
    EXPECT_EQ(refused["id"], "extra");
    EXPECT_EQ(refused["type"], "error");
    EXPECT_EQ(refused["payload"], Json::parse(R"([{"message": ")" + std::string(kTooManyOperationsMessage) + R"("}])"));
    // Once one ends, there is room again.
    c->Send(Unsubscribe(protocol, "s0"));
    // Sent right after s0 is stopped, and expected to find a free place.
    c->Send(Subscribe(protocol, "again", "{ systemInfo { name } }"));
    Json next = c->Read();
    EXPECT_EQ(next["id"], "again");
    EXPECT_EQ(next["payload"], Json::parse(R"({"data": {"systemInfo": {"name": "site-1"}}})"));
    c.reset();
    // RunningOperations counts the whole endpoint, so each pass waits for its 100 subscriptions to
    // end before the next begins.
    ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->RunningOperations() == 0; }, 20s));
  }
}

TEST(GraphqlWebSocket, ASocketIsReadOnlyAsFastAsItsOperationsRun) {
  struct Case {
    const char* name;
    std::size_t pad;       // bytes added to each message
    std::size_t inFlight;  // read before the socket waits
    std::size_t sent;      // past the bound, the rest waits in the socket
  };
  const std::size_t padded = std::size_t(2) << 20;
  // The 16 MiB byte bound divided by the 2 MiB padding, rounded up, is 8, so the large case
  // expects 8 read of 12 sent. Small messages are bounded by count instead: 16 read of 40 sent.
  const std::size_t paddedInFlight = (kMaxInputBytesInFlightPerSocket + padded - 1) / padded;
  const Case cases[] = {
      {"small messages: bounded in number", 0, kMaxOperationsInFlightPerSocket, 40},
      {"large messages: bounded in bytes", padded, paddedInFlight, paddedInFlight + 4},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Endpoint ep;
    auto gate = GateSystemInfo(ep.harness);
    auto c = Connected(ep.server->Port(), "graphql-transport-ws");
    const std::string extra = R"(, "extensions": {"pad": ")" + std::string(tc.pad, 'p') + "\"}";
    // Sending runs on its own thread because writes block once the server stops reading and the
    // socket buffers fill.
    std::thread sender([&] {
      for (std::size_t i = 0; i < tc.sent; ++i)
        c->Send(Subscribe("graphql-transport-ws", std::to_string(i), "{ systemInfo { name } }", extra));
    });
    // The server reads one message after another; a sanitized build takes
    // seconds over a large one, so the wait goes on while operations keep
    // coming, and notes the longest that one took.
    std::size_t started = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slowest{};
    // Every operation blocks in the gate, so RunningOperations counts the messages read. The loop
    // follows it up to the bound, noting the longest gap between starts.
    while (started < tc.inFlight) {
      if (!testutil::WaitUntil([&] { return ep.handler->RunningOperations() > started; }, 30s)) break;
      const auto now = std::chrono::steady_clock::now();
      slowest = std::max(slowest, now - last);
      last = now;
      started = ep.handler->RunningOperations();
    }
    EXPECT_GE(started, tc.inFlight) << "no operation started within 30 s";
    // Nothing tells that the server stopped reading: a socket still read
    // starts the next operation within the longest one took so far.
    std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(300ms, 3 * slowest));
    // After waiting three times the slowest gap, and at least 300 ms, exactly the bound has been
    // read.
    EXPECT_EQ(ep.handler->RunningOperations(), tc.inFlight);
    // Opening the gate lets every operation finish, so the server reads the rest and the sender
    // can end.
    gate->Open();
    sender.join();
    // Every operation is answered in the end.
    std::size_t completes = 0;
    // Every operation sent must end with a complete.
    while (completes < tc.sent) {
      Json m = c->Read();
      ASSERT_FALSE(m.is_null());
      if (m["type"] == "complete") ++completes;
    }
  }
}

TEST(GraphqlWebSocket, SocketsPerClientAddressAreBounded) {
  HandlerOptions o;
  // Two sockets per address, and every client here connects from the same address.
  o.maxWebSocketsPerAddress = 2;
  Endpoint ep(o);
  const auto port = ep.server->Port();
  auto a = Connected(port, "graphql-transport-ws");
  auto b = Connected(port, "graphql-ws");
  http::testing::Client plain(port);
  auto refused = plain.Send(UpgradeRequest("tok-admin"));
  // The third upgrade is refused with 429 and a plain-text reason that names the limit.
  EXPECT_EQ(refused.result_int(), 429);
  EXPECT_EQ(refused.body(), "too many GraphQL WebSocket connections from this address: at most 2\n");
  // A socket that goes gives its place back.
  a.reset();
  // Closing a gives its slot back once the server sees the socket gone, and then one more may
  // connect.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ep.handler->OpenWebSockets() == 1; }, 10s));
  auto c = Connected(port, "graphql-transport-ws");
  c->Send(Subscribe("graphql-transport-ws", "q", "{ systemInfo { name } }"));
  EXPECT_EQ(c->Read()["id"], "q");
}

// The Stavelin server's answer to the permission question, per token.
struct Rights {
  std::mutex mu;
  std::set<std::string> withdrawn, failing;
  std::atomic<int> checks{0};

  // Every call is counted. A token in failing gets an error, one in withdrawn gets false, and any
  // other gets true.
  AccessCheck Check() {
    return [this](const std::string& token) -> utils::Result<bool> {
      ++checks;
      std::lock_guard lk(mu);
      if (failing.count(token)) return utils::Error("permission service unavailable");
      return !withdrawn.count(token);
    };
  }
  void Withdraw(const std::string& token) {
    std::lock_guard lk(mu);
    withdrawn.insert(token);
  }
  void Fail(const std::string& token) {
    std::lock_guard lk(mu);
    failing.insert(token);
  }
};

TEST(GraphqlWebSocket, AWithdrawnRightClosesTheSocket) {
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    {
      SCOPED_TRACE("checked again at every interval");
      Rights rights;
      HandlerOptions o;
      o.keepAlive = 20ms;
      // A 30 ms recheck interval lets rounds pass quickly, and the 20 ms keep-alive lets
      // ClosedWithin notice the time.
      o.accessRecheck = 30ms;
      o.checkAccess = rights.Check();
      Endpoint ep(o);
      auto kept = Connected(ep.server->Port(), protocol, "tok-kept");
      auto withdrawn = Connected(ep.server->Port(), protocol, "tok-withdrawn");
      auto failing = Connected(ep.server->Port(), protocol, "tok-failing");
      // Rights change only after at least six checks, so checks were already running while every
      // token was still allowed.
      ASSERT_TRUE(testutil::WaitUntil([&] { return rights.checks >= 6; }, 10s));
      rights.Withdraw("tok-withdrawn");
      rights.Fail("tok-failing");
      // A withdrawn right and a failing check both close the socket with 4403.
      EXPECT_TRUE(withdrawn->ClosedWithin(10s));
      EXPECT_EQ(withdrawn->CloseCode(), kForbiddenCloseCode);
      EXPECT_TRUE(failing->ClosedWithin(10s));
      EXPECT_EQ(failing->CloseCode(), kForbiddenCloseCode);
      // The others go on being checked and served.
      const int checks = rights.checks;
      // Two more checks after the closes show rechecking goes on, and the remaining socket still
      // answers a query.
      ASSERT_TRUE(testutil::WaitUntil([&] { return rights.checks >= checks + 2; }, 10s));
      kept->Send(Subscribe(protocol, "q", "{ systemInfo { name } }"));
      EXPECT_EQ(kept->Read()["id"], "q");
    }
    {
      SCOPED_TRACE("checked before each mutation");
      Rights rights;
      HandlerOptions o;
      o.keepAlive = 20ms;
      // With a one hour interval, only a mutation triggers a check here.
      o.accessRecheck = std::chrono::hours(1);
      o.checkAccess = rights.Check();
      Endpoint ep(o);
      const std::string mutation = "mutation { setCadEnabled(enabled: true) { isEnabled } }";
      auto c = Connected(ep.server->Port(), protocol, "tok-m");
      c->Send(Subscribe(protocol, "m1", mutation));
      EXPECT_EQ(c->Read()["id"], "m1");
      EXPECT_EQ(c->Read()["type"], "complete");
      // The first mutation cost exactly one check.
      EXPECT_EQ(rights.checks, 1);
      rights.Withdraw("tok-m");
      // A query still runs until the next check.
      c->Send(Subscribe(protocol, "q", "{ systemInfo { name } }"));
      // The right is already withdrawn, but no check runs before a query, so the query is still
      // answered.
      EXPECT_EQ(c->Read()["id"], "q");
      EXPECT_EQ(c->Read()["type"], "complete");
      // The second mutation's check finds the right gone and closes the socket.
      c->Send(Subscribe(protocol, "m2", mutation));
      EXPECT_TRUE(c->ClosedWithin(10s));
      EXPECT_EQ(c->CloseCode(), kForbiddenCloseCode);
      // The refused mutation neither ran nor reached the hook (the audit).
      EXPECT_EQ(ep.harness.root->mutation.calls, std::vector<std::string>{"setCadEnabled:true"});
      // The hook ran twice, for m1 and for q; m2 never reached it.
      EXPECT_EQ(ep.Hooks().size(), 2u);
    }
  }
}

}  // namespace
}  // namespace olvaris::graphql
