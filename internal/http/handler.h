#pragma once
// What a route of the component's HTTPS server is given and gives back.
//
// A Handler answers ordinary requests with Serve. The server first calls
// Admit with the request's header alone, before it reads any of the body:
// the route's protection (rate limiter, administrator check) refuses there,
// so a refused request costs no body. A WebSocket upgrade request (same
// port, same TLS stream) goes to ServeUpgrade once that protection has let
// it through;
// the handler then either takes the connection with Upgrade::TakeWebSocket
// and returns nullopt, or returns an answer as for an ordinary request. The
// default ServeUpgrade answers the request with Serve.
//
// Threads: the server runs a few I/O threads. Routes registered as blocking
// (every protected one) run Admit and Serve/ServeUpgrade on a worker thread, where a
// call to the Stavelin server may wait; the others run on an I/O thread and
// must not block. A taken WebSocket belongs to the handler: it runs the
// handshake itself (async_accept with the upgrade request, choosing the
// sub-protocol) and does its I/O asynchronously on the stream's executor
// (one I/O thread runs all of its handlers, never two at once); the server
// never touches it again.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/http/tls_stream.h"
#include "internal/utils/http_exchange.h"

namespace olvaris::http {

namespace beast = boost::beast;

// A response's body: text of its own, or bytes that outlive every response
// (the embedded web files), which are then sent where they lie instead of
// being copied for each request.
class BodyText {
 public:
  BodyText() = default;
  BodyText(std::string text) : own_(std::move(text)) {}
  BodyText& operator=(std::string text) {
    own_ = std::move(text);
    lent_.reset();
    return *this;
  }
  BodyText& operator=(const char* text) { return *this = std::string(text); }
  // The bytes must stay valid for as long as the program runs.
  static BodyText Lent(std::string_view bytes) {
    BodyText b;
    b.lent_ = bytes;
    return b;
  }

  std::string_view View() const { return lent_ ? *lent_ : std::string_view(own_); }
  operator std::string_view() const { return View(); }
  const char* data() const { return View().data(); }
  std::size_t size() const { return View().size(); }
  bool empty() const { return View().empty(); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return View().find(s, pos); }
  void clear() { *this = std::string(); }
  friend bool operator==(const BodyText& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& out, const BodyText& b) { return out << b.View(); }

 private:
  std::string own_;
  std::optional<std::string_view> lent_;
};

// Beast's body type over BodyText; only ever written, never parsed into.
struct TextBody {
  using value_type = BodyText;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      return {{const_buffers_type(body_.data(), body_.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

using Request = beast::http::request<beast::http::string_body>;
using Response = beast::http::response<TextBody>;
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
  // The route's checks let the request's header through (Handler::Admit);
  // the wrappers do not run them again on the whole request.
  bool admitted = false;
};

// A WebSocket upgrade request, with the connection it came on.
class Upgrade {
 public:
  Upgrade(const http::Request& request, RequestContext& context, std::function<WebSocket()> take)
      : request_(request), context_(context), take_(std::move(take)) {}

  const http::Request& Request() const { return request_; }
  RequestContext& context() { return context_; }
  // Takes the connection over (once); the handshake is not done yet.
  WebSocket TakeWebSocket() {
    taken_ = true;
    return take_();
  }
  bool Taken() const { return taken_; }

 private:
  const http::Request& request_;
  RequestContext& context_;
  std::function<WebSocket()> take_;
  bool taken_ = false;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // A refusal of the request from its header (the body is empty, not read
  // yet), or nullopt to go on; the checks of a wrapper run here.
  virtual std::optional<Response> Admit(const Request& header, RequestContext& context);
  virtual Response Serve(const Request& request, RequestContext& context) = 0;
  // nullopt: the connection was taken.
  virtual std::optional<Response> ServeUpgrade(Upgrade& upgrade) { return Serve(upgrade.Request(), upgrade.context()); }
};

using HandlerPtr = std::shared_ptr<Handler>;

// A wrapper that may refuse a request, upgrade or not, before `next` sees
// it: at Admit, or at Serve for a caller that did not admit first.
class Guard : public Handler {
 public:
  explicit Guard(HandlerPtr next) : next_(std::move(next)) {}
  std::optional<Response> Admit(const Request& header, RequestContext& context) override {
    if (auto refused = Check(header, context)) return refused;
    return next_->Admit(header, context);
  }
  Response Serve(const Request& request, RequestContext& context) override {
    if (!context.admitted)
      if (auto refused = Check(request, context)) return std::move(*refused);
    return next_->Serve(request, context);
  }
  std::optional<Response> ServeUpgrade(Upgrade& upgrade) override {
    if (!upgrade.context().admitted)
      if (auto refused = Check(upgrade.Request(), upgrade.context())) return refused;
    return next_->ServeUpgrade(upgrade);
  }

 protected:
  // The refusal, or nullopt to let the request through. Reads the header
  // only (it runs before the body is read).
  virtual std::optional<Response> Check(const Request& request, RequestContext& context) = 0;

 private:
  HandlerPtr next_;
};

// A handler from a function, for routes that never take a WebSocket.
HandlerPtr HandlerFunc(std::function<Response(const Request&, RequestContext&)> fn);
// A framework-neutral handler of another package as a route handler.
HandlerPtr NeutralHandler(utils::HttpHandler handler);

// A response with the request's HTTP version and keep-alive.
Response MakeResponse(const Request& request, beast::http::status status);
// Status text and a line feed as a plain-text body, with the headers a
// standard error answer carries ("Too Many Requests\n").
Response PlainError(const Request& request, beast::http::status status);

}  // namespace olvaris::http
