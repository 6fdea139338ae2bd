#pragma once
// Test helpers for the HTTPS server: PKCS#12 files, an in-process server on
// a free port, and a small blocking TLS client.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/http/server.h"
#include "internal/http/tls.h"
#include "internal/http/tree.h"
#include "internal/testutil/certs.h"
#include "internal/testutil/testutil.h"

namespace olvaris::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

using testutil::Pkcs12;

// A fresh key with a self-signed certificate, as a TLS config.
inline TlsConfig TestTls() {
  auto key = testutil::NewKey();
  auto chain = DecodePkcs12(Pkcs12(key, {testutil::NewCert(key)}));
  if (!chain) throw std::runtime_error(chain.error().message());
  auto tls = NewTlsConfig(*chain);
  if (!tls) throw std::runtime_error(tls.error().message());
  return *tls;
}

// Runs `blocking` (reads of the socket `fd`); when it has not returned
// within `limit`, shuts the socket down so that it does. True when it
// returned by itself.
inline bool ReturnsWithin(int fd, std::chrono::milliseconds limit, const std::function<void()>& blocking) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, fired = false;
  std::thread watchdog([&] {
    std::unique_lock lk(mu);
    if (cv.wait_for(lk, limit, [&] { return done; })) return;
    fired = true;
    ::shutdown(fd, SHUT_RDWR);
  });
  try {
    blocking();
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return !fired;
}

// A plain TCP connection to the server's port that says nothing (no TLS).
inline int ConnectRaw(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer of a raw connection closes it within `limit`.
inline bool RawClosedWithin(int fd, std::chrono::milliseconds limit) {
  return ReturnsWithin(fd, limit, [fd] {
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
}

// The tree's files at "/", as the component serves them.
inline Router FileRoutes(const Tree& tree) {
  Router r;
  r.Handle("/", Route{FileServer(tree), false, 1u << 20});
  return r;
}

// The server on 127.0.0.1 with a free port, serving on its own threads.
class RunningServer {
 public:
  RunningServer(Router routes, TlsConfig tls = TestTls(), ServerOptions o = {}) {
    o.address = "127.0.0.1:0";
    server_ = std::make_unique<http::Server>(std::move(routes), std::move(tls), o);
    if (auto err = server_->Listen()) throw std::runtime_error(err.message());
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~RunningServer() {
    server_->Stop();
    thread_.join();
  }
  unsigned short Port() const { return server_->Port(); }
  http::Server& Server() { return *server_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// One TLS connection; requests are sent one after another (keep-alive).
class Client {
 public:
  explicit Client(unsigned short port) : ctx_(asio::ssl::context::tls_client), stream_(io_, ctx_) {
    ctx_.set_verify_mode(asio::ssl::verify_none);
    boost::beast::get_lowest_layer(stream_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(asio::ssl::stream_base::client);
  }

  // A client once the server at `port` takes connections (a program under
  // test may still be starting); null when it did not within `limit`.
  static std::unique_ptr<Client> WhenListening(unsigned short port, std::chrono::milliseconds limit) {
    std::unique_ptr<Client> c;
    testutil::WaitUntil(
        [&] {
          try {
            c = std::make_unique<Client>(port);
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        limit, std::chrono::milliseconds(20));
    return c;
  }

  bhttp::response<bhttp::string_body> Send(bhttp::request<bhttp::string_body> req) {
    req.set(bhttp::field::host, "localhost");
    req.prepare_payload();
    bhttp::write(stream_, req);
    return Read(req.method() == bhttp::verb::head);
  }
  bhttp::response<bhttp::string_body> Get(const std::string& target, const std::string& token = {},
                                          bhttp::verb verb = bhttp::verb::get, const std::string& body = {}) {
    bhttp::request<bhttp::string_body> req(verb, target, 11);
    if (!token.empty()) req.set("user-token", token);
    req.body() = body;
    return Send(std::move(req));
  }
  // Raw bytes, for requests no well-behaved client would send.
  void WriteRaw(const std::string& bytes) { asio::write(stream_, asio::buffer(bytes)); }
  bhttp::response<bhttp::string_body> Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    p.skip(head);
    p.body_limit(256u << 20);
    bhttp::read(stream_, buffer_, p);
    return p.release();
  }
  // Whether the server closed the connection (reads to the end).
  bool Closed() {
    boost::system::error_code ec;
    char c;
    stream_.read_some(asio::buffer(&c, 1), ec);
    return ec.failed();
  }
  // Read, or nullopt when no whole answer came within `limit` (the
  // connection is then shut down).
  std::optional<bhttp::response<bhttp::string_body>> ReadWithin(std::chrono::milliseconds limit) {
    std::optional<bhttp::response<bhttp::string_body>> res;
    ReturnsWithin(Fd(), limit, [&] { res = Read(); });
    return res;
  }
  // Whether the server closes the connection within `limit` (what it still
  // sends is read and dropped).
  bool ClosedWithin(std::chrono::milliseconds limit) {
    return ReturnsWithin(Fd(), limit, [&] {
      boost::system::error_code ec;
      char buf[4096];
      while (!ec) stream_.read_some(asio::buffer(buf), ec);
    });
  }
  int Fd() { return boost::beast::get_lowest_layer(stream_).socket().native_handle(); }
  boost::beast::ssl_stream<boost::beast::tcp_stream>& Stream() { return stream_; }

 private:
  asio::io_context io_;
  asio::ssl::context ctx_;
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace olvaris::http::testing
