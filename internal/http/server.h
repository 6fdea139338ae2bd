#pragma once
// The HTTPS server: a few I/O threads serving every connection
// asynchronously (HTTP/1.1 keep-alive, WebSocket upgrades handed to the
// route), plus a worker pool for the routes that wait on other servers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "internal/http/router.h"
#include "internal/http/tls.h"
#include "internal/utils/error.h"

namespace olvaris::http {

struct ServerOptions {
  std::string address = "localhost:0";  // "host:port"
  int ioThreads = 4;
  int workerThreads = 8;
  // Bytes of request line and headers together; more is answered 431.
  std::size_t headerLimit = 16 * 1024;
};

class Server {
 public:
  Server(Router router, TlsConfig tls, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on the address (its first IPv4 address, if any).
  utils::Error Listen();
  unsigned short Port() const;
  // Serves on the I/O threads, the calling one among them, until Stop.
  utils::Error Serve();
  // Ends Serve; connections are dropped.
  void Stop();

 private:
  void accept();

  Router router_;
  TlsConfig tls_;
  ServerOptions options_;
  boost::asio::io_context io_;
  boost::asio::thread_pool workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
};

// Raises the soft limit of open files to the hard limit, so that many idle
// connections do not starve the listener.
void RaiseOpenFileLimit();

}  // namespace olvaris::http
