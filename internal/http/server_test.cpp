// The server over real TLS: the route table, the static file server over a
// small tree, WebSocket hand-over, and input no client should send.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#include "internal/http/http.h"
#include "internal/http/testsupport_test.h"

namespace olvaris::http {
namespace {

using testing::Client;
using testing::RunningServer;
namespace bhttp = beast::http;

const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>app</title>", "aa11"},
    {"assets/index-3F2a_b9c.js", "console.log(1)", "bb22"},
    {"assets/fetch.js", "polyfill()", "cc33"},
    {"locales/en/common.json", "{\"hello\":\"Hello\"}", "dd44"},
    {"locales/es/common.json", "{\"hello\":\"Hola\"}", "ee55"},
    {"font.woff2", "woff2", "ff66"},
};

// Accepts every token, so only the routes and the server are under test.
class allowAll : public stavelinClient {
 public:
  utils::Result<stavelin::AddAuditEntryResponse> AddAuditEntry(const stavelin::AddAuditEntryRequest&) override {
    return stavelin::AddAuditEntryResponse{};
  }
  utils::Result<bool> IsAdmin(const std::string&) override { return true; }
};

// Echoes what reached it; takes WebSocket upgrades and echoes one message.
class echoHandler : public Handler {
 public:
  Response Serve(const Request& req, RequestContext& ctx) override {
    Response res = MakeResponse(req, beast::http::status::ok);
    res.body() = "token=" + ctx.userToken + " bytes=" + std::to_string(req.body().size());
    return res;
  }
  std::optional<Response> ServeUpgrade(Upgrade& up) override {
    auto ws = std::make_shared<WebSocket>(up.TakeWebSocket());
    auto buf = std::make_shared<beast::flat_buffer>();
    const std::string token = up.context().userToken;
    ws->async_accept(up.request(), [ws, buf, token](beast::error_code ec) {
      if (ec) return;
      ws->async_read(*buf, [ws, buf, token](beast::error_code ec, std::size_t) {
        if (ec) return;
        auto reply = std::make_shared<std::string>(token + ":" + beast::buffers_to_string(buf->data()));
        ws->async_write(boost::asio::buffer(*reply), [ws, reply](beast::error_code, std::size_t) {});
      });
    });
    return std::nullopt;
  }
};

struct Fixture {
  Tree tree{kFiles};
  ClientTable clients;
  int restarts = 0;
  Router routes() {
    Maintenance m{[] {}, [] { return cad::ConfigCad{}; },
                  [this](const cad::ConfigCad&) -> utils::Result<bool> {
                    ++restarts;
                    return true;
                  }};
    return Routes(tree, std::make_shared<allowAll>(), std::make_shared<echoHandler>(), m, clients);
  }
};

TEST(HttpServerTest, RoutesAndStaticFiles) {
  Fixture f;
  RunningServer server(f.routes());
  Client c(server.Port());
  struct Case {
    bhttp::verb verb;
    std::string target;
    unsigned status;
    std::string body;         // exact, when not empty
    std::string contentType;  // exact, when not empty
    std::string location;     // exact, when not empty
  };
  const std::string index = "<!doctype html><title>app</title>";
  const Case cases[] = {
      {bhttp::verb::get, "/", 200, index, "text/html; charset=utf-8", ""},
      {bhttp::verb::get, "/index.html", 301, "", "", "/"},
      {bhttp::verb::get, "/index.html?x=1", 301, "", "", "/?x=1"},
      {bhttp::verb::get, "/cad-settings", 200, index, "text/html", ""},
      {bhttp::verb::post, "/snapshots", 200, index, "text/html", ""},
      {bhttp::verb::delete_, "/cad-recordings", 200, index, "text/html", ""},
      {bhttp::verb::get, "/connection-file", 200, index, "text/html", ""},
      {bhttp::verb::get, "/cad-settings/", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {bhttp::verb::get, "/cad-settings/x", 404, "404 page not found\n", "", ""},
      {bhttp::verb::get, "/nothing.js", 404, "", "", ""},
      {bhttp::verb::get, "/assets/index-3F2a_b9c.js", 200, "console.log(1)", "text/javascript; charset=utf-8", ""},
      {bhttp::verb::get, "/assets/index-3F2a_b9c.js/", 404, "", "", ""},
      {bhttp::verb::get, "/locales/en/common.json", 200, "{\"hello\":\"Hello\"}", "application/json", ""},
      {bhttp::verb::get, "/font.woff2", 200, "woff2", "font/woff2", ""},
      {bhttp::verb::get, "/locales", 301, "", "", "/locales/"},
      {bhttp::verb::get, "/locales/", 200, "", "text/html; charset=utf-8", ""},
      {bhttp::verb::get, "/locales/./en/../en/common.json", 301, "", "", "/locales/en/common.json"},
      {bhttp::verb::get, "/%6Cocales/en/common.json", 200, "{\"hello\":\"Hello\"}", "", ""},
      {bhttp::verb::get, "/api/graphql/", 404, "", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto res = c.Get(tc.target, {}, tc.verb);
    EXPECT_EQ(res.result_int(), tc.status);
    if (!tc.body.empty()) {
      EXPECT_EQ(res.body(), tc.body);
    }
    if (!tc.contentType.empty()) {
      EXPECT_EQ(res[bhttp::field::content_type], tc.contentType);
    }
    if (!tc.location.empty()) {
      EXPECT_EQ(res[bhttp::field::location], tc.location);
    }
  }
  // The listing of a folder without index.html names its entries.
  auto listing = c.Get("/locales/");
  EXPECT_NE(listing.body().find("<a href=\"en/\">en/</a>"), std::string::npos) << listing.body();
  EXPECT_NE(listing.body().find("<a href=\"es/\">es/</a>"), std::string::npos);
  // HEAD: the headers of GET, no body.
  auto head = c.Get("/assets/index-3F2a_b9c.js", {}, bhttp::verb::head);
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[bhttp::field::content_length], "14");
  EXPECT_TRUE(head.body().empty());
}

TEST(HttpServerTest, EtagsAndCaching) {
  Fixture f;
  RunningServer server(f.routes());
  Client c(server.Port());
  auto hashed = c.Get("/assets/index-3F2a_b9c.js");
  EXPECT_EQ(hashed[bhttp::field::etag], "\"bb22\"");
  EXPECT_EQ(hashed[bhttp::field::cache_control], "public, max-age=31536000, immutable");
  // Files whose name holds no content hash are checked again every time.
  EXPECT_EQ(c.Get("/assets/fetch.js")[bhttp::field::cache_control], "no-cache");
  EXPECT_EQ(c.Get("/")[bhttp::field::cache_control], "no-cache");

  for (const std::string inm : {"\"bb22\"", "W/\"bb22\"", "\"x\", \"bb22\"", "*"}) {
    SCOPED_TRACE(inm);
    bhttp::request<bhttp::string_body> req(bhttp::verb::get, "/assets/index-3F2a_b9c.js", 11);
    req.set(bhttp::field::if_none_match, inm);
    auto res = c.Send(req);
    EXPECT_EQ(res.result_int(), 304u);
    EXPECT_TRUE(res.body().empty());
    EXPECT_EQ(res[bhttp::field::etag], "\"bb22\"");
  }
  bhttp::request<bhttp::string_body> stale(bhttp::verb::get, "/assets/index-3F2a_b9c.js", 11);
  stale.set(bhttp::field::if_none_match, "\"old\"");
  EXPECT_EQ(c.Send(stale).result_int(), 200u);
}

TEST(HttpServerTest, PlaygroundPageIsOpenAndLoadsNothingFromElsewhere) {
  Fixture f;
  RunningServer server(f.routes());
  Client c(server.Port());
  for (int i = 0; i < 40; ++i) ASSERT_EQ(c.Get("/api/playground").result_int(), 200u);
  auto res = c.Get("/api/playground");
  EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("/api/graphql"), std::string::npos);
  EXPECT_EQ(res.body().find("<script"), std::string::npos);
  EXPECT_EQ(res.body().find("http"), std::string::npos);

  // A web build that brings the editor has it served instead.
  const EmbeddedFile withEditor[] = {{"index.html", "app", "1"}, {"playground/index.html", "<editor>", "2"}};
  Tree tree(withEditor);
  ClientTable clients;
  Router r = Routes(tree, std::make_shared<allowAll>(), nullptr, {}, clients);
  RunningServer other(std::move(r));
  EXPECT_EQ(Client(other.Port()).Get("/api/playground").body(), "<editor>");
}

TEST(HttpServerTest, GraphqlRouteHasTheLargeBodyLimitAndFourOhFourWithoutEndpoint) {
  Fixture f;
  RunningServer server(f.routes());
  Client c(server.Port());
  auto big = c.Get("/api/graphql", "tok", bhttp::verb::post, std::string(3u << 20, 'x'));
  EXPECT_EQ(big.result_int(), 200u);
  EXPECT_EQ(big.body(), "token=tok bytes=3145728");
  // The other routes take small bodies only.
  auto tooBig = c.Get("/cad-set-config", "tok", bhttp::verb::post, std::string(kBodyLimit + 1, 'x'));
  EXPECT_EQ(tooBig.result_int(), 413u);
  EXPECT_EQ(f.restarts, 0);

  ClientTable clients;
  RunningServer noEndpoint(Routes(f.tree, std::make_shared<allowAll>(), nullptr, {}, clients));
  EXPECT_EQ(Client(noEndpoint.Port()).Get("/api/graphql", "tok", bhttp::verb::post, "{}").result_int(), 404u);
}

TEST(HttpServerTest, WebSocketUpgradeIsHandedOverAfterTheProtection) {
  Fixture f;
  RunningServer server(f.routes());
  namespace websocket = beast::websocket;
  auto dial = [&](const std::string& token, std::string& reply) -> beast::error_code {
    boost::asio::io_context io;
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
    beast::get_lowest_layer(ws).connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
    if (!token.empty())
      ws.set_option(
          websocket::stream_base::decorator([token](websocket::request_type& r) { r.set("user-token", token); }));
    beast::error_code ec;
    ws.handshake("localhost", "/api/graphql", ec);
    if (ec) return ec;
    ws.write(boost::asio::buffer(std::string("ping")));
    beast::flat_buffer buf;
    ws.read(buf);
    reply = beast::buffers_to_string(buf.data());
    return {};
  };
  std::string reply;
  EXPECT_FALSE(dial("tok-1", reply));
  EXPECT_EQ(reply, "tok-1:ping");
  // Without a token the administrator check answers the upgrade with 401.
  EXPECT_EQ(dial("", reply), websocket::error::upgrade_declined);
}

TEST(HttpServerTest, BadInputGetsItsAnswerAndOthersAreStillServed) {
  Fixture f;
  RunningServer server(f.routes());
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;  // 0: the connection is just closed
  };
  const Case cases[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"not a path", "GET x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
      {"body over the limit",
       "POST /cad-set-config HTTP/1.1\r\nHost: x\r\nuser-token: t\r\nContent-Length: 99999999\r\n\r\n{", 413},
      {"chunked body over the limit",
       "POST /snapshots HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" +
           std::string(64 * 1024, 'a'),
       413},
      {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(server.Port());
    c.WriteRaw(tc.raw);
    auto res = c.Read();
    EXPECT_EQ(res.result_int(), tc.status);
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_EQ(f.restarts, 0);

  // Half a request, then gone: the server drops it and goes on.
  {
    Client half(server.Port());
    half.WriteRaw("POST /cad-set-config HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"pa");
  }
  {
    Client half(server.Port());
    half.WriteRaw("GET / HT");
  }

  // Many idle connections, some that never even say hello in TLS.
  RaiseOpenFileLimit();
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << "out of descriptors at " << i;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  std::vector<std::unique_ptr<Client>> quiet;
  for (int i = 0; i < 50; ++i) quiet.push_back(std::make_unique<Client>(server.Port()));
  Client normal(server.Port());
  EXPECT_EQ(normal.Get("/").result_int(), 200u);
  EXPECT_EQ(normal.Get("/cad-get-config", "tok").result_int(), 200u);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace olvaris::http
