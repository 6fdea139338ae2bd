#pragma once
// HTTPS on a loopback port, one thread per connection, keep-alive served
// until the peer closes or the connection stays idle too long.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

// Loads the certificate chain and key into ctx (TLS 1.2 and later) and binds
// acceptor to 127.0.0.1:port (0 picks a free port).
olvaris::utils::Error ListenTls(boost::asio::ssl::context& ctx, boost::asio::ip::tcp::acceptor& acceptor,
                                const std::string& certPem, const std::string& keyPem, std::uint16_t port);

class HttpsServer {
 public:
  explicit HttpsServer(Sim& sim);
  // Drops the open connections and joins their tasks.
  ~HttpsServer();
  // Binds 127.0.0.1:port (0 picks a free port).
  olvaris::utils::Error Listen(const std::string& certPem, const std::string& keyPem, std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Accepts until the process ends (or the acceptor fails for good).
  void Serve();

 private:
  struct Conn {
    int fd;
    std::atomic<std::int64_t> idleSinceMs{-1};  // -1 while a request is handled
    std::atomic<bool> reaped{false};
  };
  void ServeConnection(boost::asio::ip::tcp::socket socket, std::int64_t id);
  void Reap(std::stop_token stop);
  static std::int64_t NowMs();

  Sim& sim_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<std::int64_t> nextConnection_{1};
  std::mutex connsMu_;
  std::set<Conn*> conns_;
  // Last: the reaper and one task per connection.
  olvaris::tasks::TaskGroup tasks_;
};

}  // namespace stavelinsim
