#pragma once
// What a route of the component's HTTPS server is given and gives back.
//
// A Handler answers ordinary requests with Serve. A WebSocket upgrade
// request (same port, same TLS stream) goes to ServeUpgrade once the
// route's protection (rate limiter, administrator check) has let it through;
// the handler then either takes the connection with Upgrade::TakeWebSocket
// and returns nullopt, or returns an answer as for an ordinary request. The
// default ServeUpgrade answers the request with Serve.
//
// Threads: the server runs a few I/O threads. Routes registered as blocking
// (every protected one) run Serve/ServeUpgrade on a worker thread, where a
// call to the Stavelin server may wait; the others run on an I/O thread and
// must not block. A taken WebSocket belongs to the handler: it runs the
// handshake itself (async_accept with the upgrade request, choosing the
// sub-protocol) and does its I/O asynchronously on the stream's executor
// (a strand of the I/O threads); the server never touches it again.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace olvaris::http {

namespace beast = boost::beast;

using Request = beast::http::request<beast::http::string_body>;
using Response = beast::http::response<beast::http::string_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using WebSocket = beast::websocket::stream<TlsStream>;

// Beast 1.74 has its own string_view type.
inline std::string_view Std(beast::string_view s) { return {s.data(), s.size()}; }
inline beast::string_view Beast(std::string_view s) { return {s.data(), s.size()}; }

// Travels with one request through the wrappers to the handler.
struct RequestContext {
  // The peer as "host:port" ("[::1]:5000" for IPv6).
  std::string remoteAddress;
  // The "user-token" the administrator check accepted; empty on open routes.
  std::string userToken;
};

// A WebSocket upgrade request, with the connection it came on.
class Upgrade {
 public:
  Upgrade(const Request& request, RequestContext& context, std::function<WebSocket()> take)
      : request_(request), context_(context), take_(std::move(take)) {}

  const Request& request() const { return request_; }
  RequestContext& context() { return context_; }
  // Takes the connection over (once); the handshake is not done yet.
  WebSocket TakeWebSocket() {
    taken_ = true;
    return take_();
  }
  bool taken() const { return taken_; }

 private:
  const Request& request_;
  RequestContext& context_;
  std::function<WebSocket()> take_;
  bool taken_ = false;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response Serve(const Request& request, RequestContext& context) = 0;
  // nullopt: the connection was taken.
  virtual std::optional<Response> ServeUpgrade(Upgrade& upgrade) { return Serve(upgrade.request(), upgrade.context()); }
};

using HandlerPtr = std::shared_ptr<Handler>;

// A wrapper that may refuse a request, upgrade or not, before `next` sees it.
class Guard : public Handler {
 public:
  explicit Guard(HandlerPtr next) : next_(std::move(next)) {}
  Response Serve(const Request& request, RequestContext& context) override {
    if (auto refused = Check(request, context)) return std::move(*refused);
    return next_->Serve(request, context);
  }
  std::optional<Response> ServeUpgrade(Upgrade& upgrade) override {
    if (auto refused = Check(upgrade.request(), upgrade.context())) return refused;
    return next_->ServeUpgrade(upgrade);
  }

 protected:
  // The refusal, or nullopt to let the request through.
  virtual std::optional<Response> Check(const Request& request, RequestContext& context) = 0;

 private:
  HandlerPtr next_;
};

// A handler from a function, for routes that never take a WebSocket.
HandlerPtr HandlerFunc(std::function<Response(const Request&, RequestContext&)> fn);

// A response with the request's HTTP version and keep-alive.
Response MakeResponse(const Request& request, beast::http::status status);
// Status text and a line feed as a plain-text body, with the headers a
// standard error answer carries ("Too Many Requests\n").
Response PlainError(const Request& request, beast::http::status status);

}  // namespace olvaris::http
