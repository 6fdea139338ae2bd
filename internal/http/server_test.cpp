// The server over real TLS: protected routes, WebSocket hand-over, time
// limits, and input no client should send.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <optional>

#include "internal/http/auth.h"
#include "internal/http/ratelimit.h"
#include "internal/http/testing/support.h"
#include "internal/http/tree.h"

namespace olvaris::http {
namespace {

using testing::Client;
using testing::RunningServer;
namespace bhttp = beast::http;
using namespace std::chrono_literals;

// The body limits of small routes and of a route that takes uploads.
constexpr std::size_t kBodyLimit = 1u << 20;
constexpr std::size_t kLargeBodyLimit = 64u << 20;

const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>app</title>", "aa11"},
    {"assets/index-3F2a_b9c.js", "console.log(1)", "bb22"},
    {"assets/fetch.js", "polyfill()", "cc33"},
    {"locales/en/common.json", "{\"hello\":\"Hello\"}", "dd44"},
    {"locales/es/common.json", "{\"hello\":\"Hola\"}", "ee55"},
    {"font.woff2", "woff2", "ff66"},
};

// Accepts every token, so only the routes and the server are under test.
class AllowAll : public Administrators {
 public:
  utils::Result<bool> IsAdmin(const std::string&) override { return true; }
  void Refused(const std::string&, Refusal) override {}
};

// Takes the token "admin" only, counting the calls it gets.
class Gatekeeper : public Administrators {
 public:
  utils::Result<bool> IsAdmin(const std::string& token) override {
    ++checks;
    return token == "admin";
  }
  void Refused(const std::string&, Refusal) override { ++audits; }
  std::atomic<int> checks{0}, audits{0};
};

// Echoes what reached it; takes WebSocket upgrades and echoes one message.
class EchoHandler : public Handler {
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
    ws->async_accept(up.Request(), [ws, buf, token](beast::error_code ec) {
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

// A table of the component's shape: files at "/", an open page that takes
// a small body, and protected routes behind the rate limiter and the
// administrator check, an echo with a large body limit and two small ones.
struct Fixture {
  Tree tree{kFiles};
  // The rate limiter's clock, which a test stops (at a steady_clock count
  // other than 0) so that an emptied bucket stays empty on a slow run.
  std::atomic<std::chrono::steady_clock::rep> stoppedAt{0};
  ClientTable clients{[this] {
    const auto at = stoppedAt.load();
    return at != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at))
                   : std::chrono::steady_clock::now();
  }};
  int restarts = 0;
  Router Routes(std::shared_ptr<Administrators> admins = std::make_shared<AllowAll>()) {
    Router r;
    r.Handle("/", Route{FileServer(tree), false, kBodyLimit});
    r.Handle("/snapshots", Route{IndexPage(tree), false, kBodyLimit});
    auto protect = [&](std::string path, HandlerPtr h, std::size_t bodyLimit) {
      r.Handle(std::move(path),
               Route{rateLimitMiddleware(authMiddleware(admins, std::move(h)), clients), true, bodyLimit});
    };
    protect("/api/graphql", std::make_shared<EchoHandler>(), kLargeBodyLimit);
    protect("/cad-set-config", HandlerFunc([this](const Request& req, RequestContext&) {
              ++restarts;
              return MakeResponse(req, bhttp::status::ok);
            }),
            kBodyLimit);
    protect("/cad-get-config",
            HandlerFunc([](const Request& req, RequestContext&) { return MakeResponse(req, bhttp::status::ok); }),
            kBodyLimit);
    return r;
  }
};

// Limits small enough for a test to see each one end a connection.
ServerOptions ShortLimits() {
  ServerOptions o;
  o.limits.handshake = 200ms;
  o.limits.header = 300ms;
  o.limits.bodyProgress = 300ms;
  o.limits.idle = 300ms;
  o.limits.writeStall = 300ms;
  return o;
}

TEST(HttpServerTest, EtagsAndCaching) {
  Fixture f;
  RunningServer server(f.Routes());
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

TEST(HttpServerTest, WebSocketUpgradeIsHandedOverAfterTheProtection) {
  Fixture f;
  RunningServer server(f.Routes());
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
  RunningServer server(f.Routes());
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

// Each way a client can keep a connection waiting ends it within its time;
// a client that keeps making progress is served however long it takes.
TEST(HttpServerTest, SilentAndSlowClientsAreClosedWithinTheirTimes) {
  Fixture f;
  RunningServer server(f.Routes(), testing::TestTls(), ShortLimits());
  const auto port = server.Port();
  constexpr auto kWithin = 5s;  // the limits are 200-300 ms; the machine may be loaded

  {
    SCOPED_TRACE("no TLS handshake");
    int fd = testing::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(testing::RawClosedWithin(fd, kWithin));
    ::close(fd);
  }
  {
    SCOPED_TRACE("half a TLS hello");
    int fd = testing::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "\x16\x03\x01\x02\x00\x01", 6, 0), 6);
    EXPECT_TRUE(testing::RawClosedWithin(fd, kWithin));
    ::close(fd);
  }
  {
    SCOPED_TRACE("no request after the handshake");
    Client c(port);
    EXPECT_TRUE(c.ClosedWithin(kWithin));
  }
  {
    SCOPED_TRACE("a header that never ends");
    Client c(port);
    c.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(c.ClosedWithin(kWithin));
  }
  {
    SCOPED_TRACE("a header a byte at a time");
    Client c(port);
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
      const std::string header = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 'a');
      for (char ch : header) {
        if (closed) return;
        boost::system::error_code ec;
        boost::asio::write(c.Stream(), boost::asio::buffer(&ch, 1), ec);
        if (ec) return;
        std::this_thread::sleep_for(50ms);
      }
    });
    // The header's time runs from the handshake, not from its last byte.
    EXPECT_TRUE(testutil::WaitUntil([&] { return server.Server().Connections() == 0; }, kWithin));
    closed = true;
    trickle.join();
  }
  {
    SCOPED_TRACE("a body that stops");
    Client c(port);
    c.WriteRaw("POST /snapshots HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_TRUE(c.ClosedWithin(kWithin));
  }
  {
    SCOPED_TRACE("a slow body that keeps coming");
    Client c(port);
    c.WriteRaw("POST /api/graphql HTTP/1.1\r\nHost: x\r\nuser-token: t\r\nContent-Length: 8\r\n\r\n");
    for (int i = 0; i < 8; ++i) {  // 800 ms in all, 100 ms between bytes
      std::this_thread::sleep_for(100ms);
      c.WriteRaw("x");
    }
    auto res = c.ReadWithin(kWithin);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200u);
    EXPECT_EQ(res->body(), "token=t bytes=8");
  }
  {
    SCOPED_TRACE("idle after an answer");
    Client c(port);
    EXPECT_EQ(c.Get("/").result_int(), 200u);
    EXPECT_TRUE(c.ClosedWithin(kWithin));
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return server.Server().Connections() == 0; }, kWithin));
}

TEST(HttpServerTest, AnAnswerTheClientStopsReadingEndsAfterTheWriteStall) {
  Router r;
  const std::string big(64u << 20, 'b');
  r.Handle("/big", Route{HandlerFunc([&](const Request& req, RequestContext&) {
                           Response res = MakeResponse(req, bhttp::status::ok);
                           res.body() = big;
                           return res;
                         }),
                         false, kBodyLimit});
  RunningServer server(std::move(r), testing::TestTls(), ShortLimits());
  Client c(server.Port());
  c.WriteRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // and never read
  // The socket buffers take megabytes before the writes stall, which a loaded
  // machine may take seconds to fill; without the limit it never ends.
  EXPECT_TRUE(testutil::WaitUntil([&] { return server.Server().Connections() == 0; }, 30s));
}

// Bytes that differ from position to position, so a piece sent twice, left
// out or out of place shows.
std::string Patterned(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) % 251);
  return s;
}

// Answers go out as the header with the body's start in one record, then
// the rest of the body: every size around those edges, the answer's own
// bytes and bytes lent for the program's life, arrive whole and in order on
// one kept-alive connection, several connections at once.
TEST(HttpServerTest, AnswersOfEverySizeArriveWholeInOrder) {
  constexpr std::size_t kRecord = 16 * 1024;
  const std::vector<std::size_t> sizes = {0,       1,           100,         kRecord - 400,   kRecord - 1,
                                          kRecord, kRecord + 1, 3 * kRecord, 3 * kRecord + 7, (1u << 20) + 3,
                                          5u << 20};
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < sizes.size(); ++i) bodies.push_back(Patterned(sizes[i], static_cast<unsigned>(i)));
  Router r;
  r.Handle("/", Route{HandlerFunc([&](const Request& req, RequestContext&) {
                        // "/own/N" or "/lent/N": body N as a copy or where it lies
                        const auto target = Std(req.target());
                        const auto slash = target.rfind('/');
                        const std::size_t i = std::stoul(std::string(target.substr(slash + 1)));
                        Response res = MakeResponse(req, bhttp::status::ok);
                        res.set(bhttp::field::content_type, "application/octet-stream");
                        if (target.starts_with("/lent/")) {
                          res.body() = BodyText::Lent(bodies[i]);
                        } else {
                          res.body() = bodies[i];
                        }
                        return res;
                      }),
                      false, kBodyLimit});
  ServerOptions o;
  o.ioThreads = 3;
  RunningServer server(std::move(r), testing::TestTls(), o);

  auto run = [&](int client) {
    Client c(server.Port());
    // Every request at once: the answers must come back in this order.
    std::string requests;
    std::vector<std::pair<std::size_t, bool>> asked;  // body, HEAD
    for (std::size_t i = 0; i < bodies.size(); ++i)
      for (const char* kind : {"own", "lent"}) {
        const bool head = (i + client) % 4 == 0;
        requests +=
            std::string(head ? "HEAD" : "GET") + " /" + kind + "/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        asked.emplace_back(i, head);
      }
    c.WriteRaw(requests);
    for (const auto& [i, head] : asked) {
      SCOPED_TRACE("client " + std::to_string(client) + " body " + std::to_string(sizes[i]) + (head ? " HEAD" : ""));
      auto res = c.Read(head);
      EXPECT_EQ(res.result_int(), 200u);
      EXPECT_EQ(res[bhttp::field::content_length], std::to_string(sizes[i]));
      EXPECT_TRUE(res.keep_alive());
      if (head) {
        EXPECT_TRUE(res.body().empty());
      } else {
        EXPECT_EQ(res.body().size(), sizes[i]);
        EXPECT_TRUE(res.body() == bodies[i]) << "the body differs";
      }
    }
    EXPECT_EQ(c.Get("/own/2").body(), bodies[2]);  // the connection is still good
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(run, i);
  for (auto& t : clients) t.join();
}

// The write-stall time counts from the last piece that went out, not from
// the answer's start: a client that reads a large answer slowly but
// steadily gets all of it.
TEST(HttpServerTest, ASlowButSteadyReaderGetsTheWholeAnswer) {
  const std::string big = Patterned(24u << 20, 3);
  Router r;
  r.Handle("/big", Route{HandlerFunc([&](const Request& req, RequestContext&) {
                           Response res = MakeResponse(req, bhttp::status::ok);
                           res.body() = BodyText::Lent(big);
                           return res;
                         }),
                         false, kBodyLimit});
  ServerOptions o;
  o.limits.writeStall = 2s;
  RunningServer server(std::move(r), testing::TestTls(), o);
  Client c(server.Port());
  c.WriteRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // A pause after each half MiB: more than the stall time in all, each
  // pause a fortieth of it (a loaded machine may stretch them).
  std::string got;
  std::array<char, 64 * 1024> buf;
  boost::system::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  std::size_t headerEnd = std::string::npos;
  while (!ec && (headerEnd == std::string::npos || got.size() - headerEnd - 4 < big.size())) {
    const std::size_t n = c.Stream().read_some(boost::asio::buffer(buf), ec);
    got.append(buf.data(), n);
    if (got.size() % (512u << 10) < n) std::this_thread::sleep_for(50ms);
    if (headerEnd == std::string::npos) headerEnd = got.find("\r\n\r\n");
  }
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_GT(std::chrono::steady_clock::now() - start, o.limits.writeStall) << "the reader was not slow";
  EXPECT_EQ(got.size() - headerEnd - 4, big.size());
  EXPECT_TRUE(got.compare(headerEnd + 4, std::string::npos, big) == 0) << "the body differs";
}

// Each I/O thread keeps the connections it was given: a connection's
// requests all run on one thread, and the connections use every thread.
TEST(HttpServerTest, EachConnectionStaysOnOneIoThread) {
  std::mutex mu;
  std::map<std::string, std::set<std::thread::id>> threadsOf;  // per connection (client port)
  Router r;
  r.Handle("/", Route{HandlerFunc([&](const Request& req, RequestContext& ctx) {
                        {
                          std::lock_guard lk(mu);
                          threadsOf[ctx.remoteAddress].insert(std::this_thread::get_id());
                        }
                        return MakeResponse(req, bhttp::status::no_content);
                      }),
                      false, kBodyLimit});
  ServerOptions o;
  o.ioThreads = 4;
  RunningServer server(std::move(r), testing::TestTls(), o);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(server.Port()));
  std::vector<std::thread> load;
  for (auto& c : clients)
    load.emplace_back([&c] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(c->Get("/").result_int(), 204u);
    });
  for (auto& t : load) t.join();
  std::set<std::thread::id> all;
  ASSERT_EQ(threadsOf.size(), 8u);
  for (const auto& [peer, ids] : threadsOf) {
    EXPECT_EQ(ids.size(), 1u) << peer << " ran on " << ids.size() << " threads";
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 4u);
}

// The WebSocket keeps its own time: the HTTP time-outs end nothing once a
// handler took it.
TEST(HttpServerTest, ATakenWebSocketOutlivesTheHttpTimeouts) {
  Fixture f;
  RunningServer server(f.Routes(), testing::TestTls(), ShortLimits());
  namespace websocket = beast::websocket;
  boost::asio::io_context io;
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
  beast::get_lowest_layer(ws).connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
  ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) { r.set("user-token", "tok"); }));
  ws.handshake("localhost", "/api/graphql");
  EXPECT_TRUE(testutil::WaitUntil([&] { return server.Server().Connections() == 0; }, 5s))
      << "the server still counts a connection it handed over";
  std::this_thread::sleep_for(1s);  // past every HTTP limit
  ws.write(boost::asio::buffer(std::string("ping")));
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "tok:ping");
}

// At the ceiling, the connections that have not passed the administrator
// check make room; a page's connection that has passed it is kept, and a
// new administrator request still gets through.
TEST(HttpServerTest, AFloodOfIdleConnectionsPushesOutOnlyUncheckedOnes) {
  Fixture f;
  ServerOptions o;
  o.limits.maxConnections = 20;
  RunningServer server(f.Routes(), testing::TestTls(), o);
  ASSERT_EQ(server.Server().ConnectionCeiling(), 20u);
  const auto port = server.Port();

  Client page(port);
  ASSERT_EQ(page.Get("/api/graphql", "tok", bhttp::verb::post, "{}").result_int(), 200u);
  std::vector<int> flood;
  for (int i = 0; i < 100; ++i) {
    int fd = testing::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return server.Server().Connections() <= 20; }));
  // The oldest of the flood were closed for the later ones (19 places
  // were left beside the page's).
  for (std::size_t i = 0; i < 80; ++i) EXPECT_TRUE(testing::RawClosedWithin(flood[i], 5s)) << i;

  EXPECT_EQ(page.Get("/api/graphql", "tok", bhttp::verb::post, "{}").result_int(), 200u);
  Client later(port);
  EXPECT_EQ(later.Get("/cad-get-config", "tok").result_int(), 200u);
  EXPECT_EQ(later.Get("/").result_int(), 200u);
  for (int fd : flood) ::close(fd);
}

TEST(HttpServerTest, TheCeilingStaysWellBelowTheDescriptorLimit) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const std::size_t ceiling = ConnectionCeilingFor(std::size_t(1) << 40);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_LE(ceiling, lim.rlim_cur / 4);
  EXPECT_EQ(ConnectionCeilingFor(7), 7u);
}

// The rate limiter and the administrator check answer from the header: a
// refused request's body is never waited for (the client sends none here).
TEST(HttpServerTest, RefusalsComeBeforeTheBodyIsRead) {
  Fixture f;
  auto gate = std::make_shared<Gatekeeper>();
  RunningServer server(f.Routes(gate), testing::TestTls());
  const std::string header64MiB = "Host: x\r\nContent-Length: " + std::to_string(kLargeBodyLimit) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    int checks, audits;
  };
  const Case cases[] = {
      {"no token", "POST /api/graphql HTTP/1.1\r\n" + header64MiB + "\r\n", 401, 0, 0},
      {"no token, asks to continue", "POST /api/graphql HTTP/1.1\r\nExpect: 100-continue\r\n" + header64MiB + "\r\n",
       401, 0, 0},
      {"not an administrator",
       "POST /cad-set-config HTTP/1.1\r\nuser-token: someone\r\n" +
           std::string("Host: x\r\nContent-Length: 1000000\r\n\r\n"),
       403, 1, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    gate->checks = 0;
    gate->audits = 0;
    Client c(server.Port());
    c.WriteRaw(tc.head);
    auto res = c.ReadWithin(5s);
    ASSERT_TRUE(res) << "no answer before the body";
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_FALSE(res->keep_alive());
    EXPECT_EQ(gate->checks, tc.checks);
    EXPECT_EQ(gate->audits, tc.audits);
    EXPECT_TRUE(c.ClosedWithin(5s));
  }

  // A small body is read and dropped instead: the connection stays.
  {
    Client c(server.Port());
    gate->checks = 0;
    auto res = c.Get("/cad-set-config", "someone", bhttp::verb::post, std::string(1000, '{'));
    EXPECT_EQ(res.result_int(), 403u);
    EXPECT_TRUE(res.keep_alive());
    EXPECT_EQ(c.Get("/cad-get-config", "admin").result_int(), 200u);
    EXPECT_EQ(gate->checks, 2);
  }

  // Out of tokens: refused before the administrator check. The limiter's
  // clock stands still, or a token comes back every 100 ms.
  f.stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  auto bucket = f.clients.clientByIp("127.0.0.1");
  while (bucket->Allow(f.clients.Now())) {
  }
  gate->checks = 0;
  Client c(server.Port());
  c.WriteRaw("POST /api/graphql HTTP/1.1\r\nuser-token: admin\r\n" + header64MiB + "\r\n");
  auto res = c.ReadWithin(5s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 429u);
  EXPECT_EQ(gate->checks, 0);
}

// A request the checks let through is served whole, and its check ran once.
TEST(HttpServerTest, AnAdmittedRequestIsCheckedOnceAndReadWhole) {
  Fixture f;
  auto gate = std::make_shared<Gatekeeper>();
  RunningServer server(f.Routes(gate), testing::TestTls());
  Client c(server.Port());
  bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/api/graphql", 11);
  req.set("user-token", "admin");
  req.set(bhttp::field::expect, "100-continue");
  req.body() = std::string(2u << 20, 'x');
  req.set(bhttp::field::host, "localhost");
  req.prepare_payload();
  bhttp::request_serializer<bhttp::string_body> sr(req);
  bhttp::write_header(c.Stream(), sr);
  auto cont = c.ReadWithin(5s);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->result_int(), 100u);
  bhttp::write(c.Stream(), sr);
  auto res = c.ReadWithin(5s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200u);
  EXPECT_EQ(res->body(), "token=admin bytes=2097152");
  EXPECT_EQ(gate->checks, 1);
  EXPECT_EQ(c.Get("/cad-get-config", "admin").result_int(), 200u);
  EXPECT_EQ(gate->checks, 2);
}

std::size_t RssBytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Large bodies parsed into many small pieces on the workers: once answered,
// the memory goes back to the system instead of staying with the allocator.
// Strings are small blocks; an array of numbers grows in ever larger ones,
// which once freed move glibc's own thresholds up unless they are fixed.
TEST(HttpServerTest, MemoryOfLargeRequestsIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
#endif
  Router r;
  r.Handle("/api/graphql", Route{HandlerFunc([](const Request& req, RequestContext&) {
                                   auto parsed = nlohmann::json::parse(req.body());
                                   Response res = MakeResponse(req, bhttp::status::ok);
                                   res.body() = std::to_string(parsed.size());
                                   return res;
                                 }),
                                 true, kLargeBodyLimit});
  RunningServer server(std::move(r), testing::TestTls());
  Client warm(server.Port());
  ASSERT_EQ(warm.Get("/api/graphql", {}, bhttp::verb::post, "[]").body(), "0");
  const auto before = RssBytes();
  struct Case {
    const char* name;
    std::string element;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"strings", "\"abcdefghijklmnopqrstuvwxyz0123456789\",", std::size_t(16) << 20},
      {"numbers, first", "7,", std::size_t(8) << 20},
      {"numbers, again", "7,", std::size_t(8) << 20},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    {
      std::string body = "[";
      while (body.size() < tc.bytes) body += tc.element;
      body += "1]";
      std::vector<std::thread> clients;
      for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
          Client c(server.Port());
          EXPECT_EQ(c.Get("/api/graphql", {}, bhttp::verb::post, body).result_int(), 200u);
        });
      for (auto& t : clients) t.join();
    }
    // Parsed, the four bodies took about 220 MiB (strings) and 260 MiB
    // (numbers).
    std::size_t after = 0;
    EXPECT_TRUE(testutil::WaitUntil(
        [&] {
          after = RssBytes();
          return after < before + (24u << 20);
        },
        10s, 50ms))
        << "resident " << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";
  }
}

}  // namespace
}  // namespace olvaris::http
