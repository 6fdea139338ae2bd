#pragma once
// The HTTPS server: a few I/O threads serving every connection
// asynchronously (HTTP/1.1 keep-alive, WebSocket upgrades handed to the
// route), plus a worker pool for the routes that wait on other servers.
// Each I/O thread runs an I/O context of its own and keeps the connections
// given to it at accept, so a connection's handlers never run at once and
// the threads share no queue.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/http/conntable.h"
#include "internal/http/router.h"
#include "internal/http/tls.h"
#include "internal/utils/error.h"

namespace olvaris::http {

// How long a connection may keep the server waiting; past one of them it
// is closed. A handler's own time (a call to the Stavelin server) is not
// counted, and a taken WebSocket keeps time by itself.
inline constexpr std::chrono::milliseconds kHandshakeTimeout = std::chrono::seconds(10);
// From the handshake, or a request's first byte, to the end of its header.
inline constexpr std::chrono::milliseconds kHeaderTimeout = std::chrono::seconds(30);
// The longest wait for more of a body.
inline constexpr std::chrono::milliseconds kBodyProgressTimeout = std::chrono::seconds(30);
// From an answer to the first byte of the next request on the connection.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(60);
// The longest wait for the client to take more of an answer.
inline constexpr std::chrono::milliseconds kWriteStallTimeout = std::chrono::seconds(30);
// Open connections at most (and at most a quarter of the process's
// descriptor limit): past it, a connection that has not passed the
// administrator check is closed for a new one.
inline constexpr std::size_t kMaxConnections = 4096;

struct ConnectionLimits {
  std::chrono::milliseconds handshake = kHandshakeTimeout;
  std::chrono::milliseconds header = kHeaderTimeout;
  std::chrono::milliseconds bodyProgress = kBodyProgressTimeout;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds writeStall = kWriteStallTimeout;
  std::size_t maxConnections = kMaxConnections;
};

struct ServerOptions {
  std::string address = "localhost:0";  // "host:port"
  int ioThreads = 4;
  int workerThreads = 8;
  // Bytes of request line and headers together; more is answered 431.
  std::size_t headerLimit = 16 * 1024;
  ConnectionLimits limits;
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
  // Connections open now (WebSockets handed to a handler no longer count).
  std::size_t Connections() const { return connections_.Size(); }
  // The ceiling in force: the options' maximum within the descriptor limit.
  std::size_t ConnectionCeiling() const { return connections_.Ceiling(); }

 private:
  void Accept();
  void RefuseAtCeiling();

  Router router_;
  TlsConfig tls_;
  ServerOptions options_;
  // Before the I/O context: connections still queued in it leave the table
  // when it goes.
  detail::ConnectionTable connections_;
  std::atomic<std::chrono::steady_clock::rep> refusalLogged_{0};
  // One per I/O thread; the first also accepts.
  std::vector<std::unique_ptr<boost::asio::io_context>> io_;
  std::size_t nextIo_ = 0;  // the context the next connection goes to
  boost::asio::thread_pool workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
};

// Raises the soft limit of open files to the hard limit, so that many idle
// connections do not starve the listener.
void RaiseOpenFileLimit();
// `wanted`, within a quarter of the (raised) limit of open files, so that
// the rest of the service always has descriptors.
std::size_t ConnectionCeilingFor(std::size_t wanted);
// Gives the memory the allocator holds free back to the system, on `pool`;
// one queued call serves every caller before it runs. For the ends of large
// requests and of connections, whose memory the allocator keeps otherwise.
void ReleaseFreedMemory(boost::asio::thread_pool& pool);

}  // namespace olvaris::http
