/*
 * A loopback TLS reverse proxy. Serve accepts blocking connections and passes each socket's native
 * handle to a task. ServeConnection rebuilds that socket on a per-connection io_context and
 * completes the TLS server handshake. It then reads one HTTP request at a time, rewrites Host,
 * Origin and user-token, and forwards it over a lazily opened, reused upstream TLS connection
 * before copying the response back. A 101 response hands the connection to two Pipe objects that
 * copy raw bytes each way until either side fails. Listen sets up serverCtx_ and the acceptor, so
 * it must run before Serve.
 */
#include "tools/stavelin-sim/client_front.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "tools/stavelin-sim/https_server.h"

namespace stavelinsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Stream = asio::ssl::stream<Tcp::socket>;

namespace {

// 256 << 20 is 268435456 bytes (256 MiB), applied as the body limit to both requests and
// responses.
constexpr std::uint64_t kBodyLimit = 256ull << 20;  // XML templates and the bundle fit easily

// Copies one direction of an upgraded connection until either side ends; the
// other direction is stopped by closing both sockets.
class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  // Pipe holds only references. The streams live in ServeConnection's frame, which stays inside
  // io.run() until both pipes have no pending work.
  Pipe(Stream& from, Stream& to) : from_(from), to_(to) {}
  void Start() { Read(); }

 private:
  void Read() {
    // The captured shared_ptr keeps the Pipe alive between operations. Exactly n bytes are written
    // before the next read starts, so buf_ is never overwritten while a write is pending.
    from_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      if (ec) return self->Stop();
      asio::async_write(self->to_, asio::buffer(self->buf_.data(), n),
                        [self](boost::system::error_code wec, std::size_t) {
                          if (wec) return self->Stop();
                          self->Read();
                        });
    });
  }
  // Closing both sockets makes the opposite Pipe's pending operation fail, and that Pipe then
  // calls Stop too; errors from closing twice are ignored.
  void Stop() {
    boost::system::error_code ignored;
    from_.next_layer().close(ignored);
    to_.next_layer().close(ignored);
  }

  Stream& from_;
  Stream& to_;
  std::array<char, 16384> buf_{};
};

std::string Lower(std::string s) {
  // The argument goes through unsigned char because std::tolower on a negative char is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ClientFront::ClientFront(FrontOptions options)
    : options_(std::move(options)),
      serverCtx_(asio::ssl::context::tls_server),
      clientCtx_(asio::ssl::context::tls_client),
      acceptor_(io_) {
  // The component's certificate is its own throw-away one on loopback; the
  // front plays a browser that the user told to trust it.
  clientCtx_.set_verify_mode(asio::ssl::verify_none);
}

olvaris::utils::Result<FrontOptions> ClientFront::ParseUpstream(const std::string& hostPort) {
  // The string is split at the last colon, so "localhost:8443" gives host "localhost" and port
  // 8443. ":8443" is rejected by colon == 0, "host:" by the empty port, and "host:80x" by the
  // trailing characters at *end.
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return olvaris::utils::Error("upstream must be HOST:PORT, got " + hostPort);
  const std::string port = hostPort.substr(colon + 1);
  char* end = nullptr;
  const long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end || p <= 0 || p > 65535) return olvaris::utils::Error("bad upstream port " + port);
  FrontOptions o;
  o.upstreamHost = hostPort.substr(0, colon);
  o.upstreamPort = static_cast<std::uint16_t>(p);
  return o;
}

olvaris::utils::Error ClientFront::Listen(const std::string& certPem, const std::string& keyPem, std::uint16_t port) {
  if (auto err = ListenTls(serverCtx_, acceptor_, certPem, keyPem, port)) return err;
  // Port 0 lets the OS choose, so the actual port is read back from the bound endpoint.
  port_ = acceptor_.local_endpoint().port();
  return {};
}

void ClientFront::Serve() {
  for (;;) {
    boost::system::error_code ec;
    Tcp::socket socket(io_);
    // Accept errors are logged and the loop continues, so Serve never returns.
    acceptor_.accept(socket, ec);
    if (ec) {
      std::cerr << "front accept: " << ec.message() << std::endl;
      continue;
    }
    const std::int64_t id = nextConnection_++;
    // Each connection runs on an io_context of its own (its WebSocket pipe is asynchronous).
    tasks_.Go([this, fd = socket.release(), id](std::stop_token) { ServeConnection(fd, id); });
  }
}

void ClientFront::ServeConnection(Tcp::socket::native_handle_type fd, std::int64_t id) {
  asio::io_context io;
  boost::system::error_code ec;
  Tcp::socket accepted(io);
  accepted.assign(Tcp::v4(), fd, ec);
  if (ec) return;
  Stream client(std::move(accepted), serverCtx_);
  client.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;

  const std::string upstreamAuthority = options_.upstreamHost + ":" + std::to_string(options_.upstreamPort);
  const std::string upstreamOrigin = "https://" + upstreamAuthority;
  std::optional<Stream> upstream;
  beast::flat_buffer clientBuf, upstreamBuf;

  // Any old upstream connection and its buffered bytes are dropped first, so leftovers from a dead
  // connection are never parsed as the next response. The lambda writes the shared `ec` that the
  // caller reads.
  auto connectUpstream = [&]() -> bool {
    upstream.reset();
    upstreamBuf.clear();
    Tcp::resolver resolver(io);
    auto found = resolver.resolve(options_.upstreamHost, std::to_string(options_.upstreamPort), ec);
    if (ec) return false;
    upstream.emplace(io, clientCtx_);
    asio::connect(upstream->next_layer(), found, ec);
    if (!ec) upstream->handshake(asio::ssl::stream_base::client, ec);
    if (ec) {
      std::cerr << "front connection " << id << ": component at " << upstreamAuthority << ": " << ec.message()
                << std::endl;
      upstream.reset();
      return false;
    }
    return true;
  };

  for (;;) {
    http::request_parser<http::string_body> reqParser;
    reqParser.body_limit(kBodyLimit);
    http::read(client, clientBuf, reqParser, ec);
    if (ec) break;
    http::request<http::string_body> req = reqParser.release();

    // What the embedded browser would have sent to the component itself.
    const std::string frontOrigin = "https://" + std::string(req[http::field::host]);
    if (auto origin = req.find(http::field::origin);
        origin != req.end() && Lower(std::string(origin->value())) == Lower(frontOrigin)) {
      req.set(http::field::origin, upstreamOrigin);
    }
    req.set(http::field::host, upstreamAuthority);
    req.set("user-token", options_.userToken);

    // A kept-alive upstream connection may have been closed meanwhile: one fresh try.
    bool sent = false;
    // The first attempt reuses an existing connection, or connects if there is none. A failed
    // write triggers one reconnect and resend. A failed connect ends the attempts. Only the write
    // is retried; a failed read after a good write yields the 502 below.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
      if (!upstream || attempt > 0) {
        if (!connectUpstream()) break;
      }
      http::write(*upstream, req, ec);
      sent = !ec;
    }
    http::response_parser<http::string_body> resParser;
    resParser.body_limit(kBodyLimit);
    // A HEAD response declares a length but carries no body, so the parser must not wait for one.
    if (req.method() == http::verb::head) resParser.skip(true);
    if (sent) http::read(*upstream, upstreamBuf, resParser, ec);
    if (!sent || ec) {
      http::response<http::string_body> bad{http::status::bad_gateway, req.version()};
      bad.set(http::field::content_type, "text/plain");
      bad.body() = "stavelin-sim front: the component at " + upstreamAuthority + " did not answer\n";
      // The 502 closes the client connection, and the loop ends after writing it.
      bad.keep_alive(false);
      bad.prepare_payload();
      http::write(client, bad, ec);
      break;
    }
    http::response<http::string_body> res = resParser.release();
    const bool upgraded = res.result() == http::status::switching_protocols;
    http::write(client, res, ec);
    if (ec) break;
    if (upgraded) {
      // From here on the two sides speak WebSocket to each other; bytes already
      // read past the handshake go first.
      if (clientBuf.size()) asio::write(*upstream, clientBuf.data(), ec);
      if (!ec && upstreamBuf.size()) asio::write(client, upstreamBuf.data(), ec);
      if (ec) break;
      std::make_shared<Pipe>(client, *upstream)->Start();
      std::make_shared<Pipe>(*upstream, client)->Start();
      // run() blocks until both pipes have stopped; the early return skips the TLS shutdown
      // because the sockets are already closed.
      io.run();
      return;
    }
    // The connection ends when either side declines keep-alive; otherwise the next request reuses
    // both connections.
    if (!res.keep_alive() || !req.keep_alive()) break;
  }
  if (upstream) upstream->next_layer().close(ec);
  client.shutdown(ec);
}

}  // namespace stavelinsim
