#pragma once
// The Stavelin client's embedded browser as the component sees it. A person's
// browser (or a browser test) talks to this loopback HTTPS front; every
// request and WebSocket goes on to the component with the user token of a
// scenario user added and with Host and Origin naming the component, as if
// the embedded browser had opened the component's page itself.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <cstdint>
#include <string>

#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

namespace stavelinsim {

struct FrontOptions {
  std::string upstreamHost = "localhost";  // the component's HTTPS server
  std::uint16_t upstreamPort = 0;
  std::string userToken;  // sent as "user-token" on every request
};

class ClientFront {
 public:
  explicit ClientFront(FrontOptions options);
  // Binds 127.0.0.1:port (0 picks a free port).
  olvaris::utils::Error Listen(const std::string& certPem, const std::string& keyPem, std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Accepts until the process ends, one task per connection (joined when
  // the front goes).
  void Serve();

  // "host:port" -> options; an error for anything else.
  static olvaris::utils::Result<FrontOptions> ParseUpstream(const std::string& hostPort);

 private:
  void ServeConnection(boost::asio::ip::tcp::socket::native_handle_type fd, std::int64_t id);

  FrontOptions options_;
  boost::asio::io_context io_;
  boost::asio::ssl::context serverCtx_;
  boost::asio::ssl::context clientCtx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<std::int64_t> nextConnection_{1};
  olvaris::tasks::TaskGroup tasks_;  // last
};

}  // namespace stavelinsim
