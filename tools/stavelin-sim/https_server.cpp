#include "tools/stavelin-sim/https_server.h"

#include <sys/socket.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <iostream>

namespace stavelinsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

HttpsServer::HttpsServer(Sim& sim) : sim_(sim), ctx_(asio::ssl::context::tls_server), acceptor_(io_) {}

HttpsServer::~HttpsServer() {
  // The stop request ends the reaper's sleep loop; the shutdowns below end the connection tasks,
  // and only then can Wait join them all.
  tasks_.RequestStop();
  {
    // Waking the blocked reads ends the connection tasks.
    std::lock_guard lk(connsMu_);
    for (Conn* c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  tasks_.Wait();
}

olvaris::utils::Error ListenTls(asio::ssl::context& ctx, Tcp::acceptor& acceptor, const std::string& certPem,
                                const std::string& keyPem, std::uint16_t port) {
  boost::system::error_code ec;
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  ctx.use_certificate_chain_file(certPem, ec);
  if (ec) return olvaris::utils::Error("cannot load certificate " + certPem + ": " + ec.message());
  ctx.use_private_key_file(keyPem, asio::ssl::context::pem, ec);
  if (ec) return olvaris::utils::Error("cannot load key " + keyPem + ": " + ec.message());
  // Loopback only; with port 0 the system picks the port, which Listen reads back from the
  // acceptor.
  const Tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(ep.protocol(), ec);
  // Each step runs only while ec is clear, so the one message below reports whichever of open,
  // set_option, bind or listen failed first.
  if (!ec) acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return olvaris::utils::Error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  return {};
}

olvaris::utils::Error HttpsServer::Listen(const std::string& certPem, const std::string& keyPem, std::uint16_t port) {
  if (auto err = ListenTls(ctx_, acceptor_, certPem, keyPem, port)) return err;
  // Records the actual port, for example the one chosen when 0 was passed.
  port_ = acceptor_.local_endpoint().port();
  return {};
}

void HttpsServer::Serve() {
  tasks_.Go([this](std::stop_token stop) { Reap(std::move(stop)); });
  for (;;) {
    boost::system::error_code ec;
    Tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) {
      std::cerr << "accept: " << ec.message() << std::endl;
      // Accept errors are logged and retried; the loop never returns.
      continue;
    }
    // Ids start at 1 and reach Sim as Request::connection.
    const std::int64_t id = nextConnection_++;
    // The socket is move-only, so it reaches the task through a shared_ptr that the lambda can
    // copy.
    auto s = std::make_shared<Tcp::socket>(std::move(socket));
    tasks_.Go([this, s, id](std::stop_token) { ServeConnection(std::move(*s), id); });
  }
}

void HttpsServer::ServeConnection(Tcp::socket socket, std::int64_t id) {
  boost::system::error_code ec;
  // The stream borrows the socket, so socket.native_handle() stays the descriptor the reaper shuts
  // down.
  asio::ssl::stream<Tcp::socket&> stream(socket, ctx_);
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) {
    std::cerr << "connection " << id << ": handshake failed: " << ec.message() << std::endl;
    return;
  }
  beast::flat_buffer buffer;
  // Conn lives on this thread's stack and is registered only after the handshake; it is erased
  // before it goes out of scope, so conns_ never points at a dead Conn.
  Conn conn{socket.native_handle()};
  {
    std::lock_guard lk(connsMu_);
    conns_.insert(&conn);
  }
  for (;;) {
    // The idle clock covers the wait for each next keep-alive request; -1 while a request is
    // handled keeps the reaper away.
    conn.idleSinceMs = NowMs();  // the reaper closes it when it stays idle
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    conn.idleSinceMs = -1;
    // A read error ends the connection, whether the peer closed or a shutdown from the reaper or
    // destructor woke the read.
    if (ec) break;

    Request r;
    r.method = std::string(req.method_string());
    const std::string target(req.target());
    // The query is dropped: "/a/b?x=1" gives "/a/b", and a target without '?' is kept whole
    // because find returns npos.
    r.path = target.substr(0, target.find('?'));
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto [it, fresh] = r.headers.emplace(name, std::string(f.value()));
      // Repeated headers are joined: two "Accept" fields "a" and "b" give "a, b" under the
      // lower-cased name.
      if (!fresh) it->second += ", " + std::string(f.value());
    }
    r.body = req.body();
    r.connection = id;

    Response out = sim_.Dispatch(r);
    // A dropped response closes the connection without writing anything.
    if (out.drop) break;
    http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
    res.set(http::field::server, "stavelin-sim");
    if (!out.contentType.empty()) res.set(http::field::content_type, out.contentType);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(out.body);
    res.prepare_payload();
    http::write(stream, res, ec);
    // The loop ends after the response when the client did not ask for keep-alive.
    if (ec || !res.keep_alive()) break;
  }
  {
    std::lock_guard lk(connsMu_);
    conns_.erase(&conn);
  }
  stream.shutdown(ec);
  socket.close(ec);
}

std::int64_t HttpsServer::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HttpsServer::Reap(std::stop_token stop) {
  while (olvaris::tasks::SleepFor(stop, std::chrono::milliseconds(25))) {
    const std::int64_t idleMs = sim_.IdleTimeoutMs();
    // The timeout is read on each 25 ms tick, so a reloaded scenario applies at once; zero or less
    // disables reaping.
    if (idleMs <= 0) continue;
    const std::int64_t now = NowMs();
    std::lock_guard lk(connsMu_);
    for (Conn* c : conns_) {
      // With idleMs 1000, since 5000 and now 6010, 1010 >= 1000 closes it; the exchange makes each
      // connection shut down at most once.
      const std::int64_t since = c->idleSinceMs.load();
      // Waking the blocked read: it fails and the connection thread closes.
      if (since >= 0 && now - since >= idleMs && !c->reaped.exchange(true)) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
}

}  // namespace stavelinsim
