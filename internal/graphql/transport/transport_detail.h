#pragma once
// What the GraphQL transports share: the endpoint's state, reading a request
// object and starting an operation (prepare, then the hook).
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/graphql/transport/handler.h"

namespace olvaris::graphql::detail {

using Json = utils::json::Json;

struct Endpoint {
  Endpoint(std::shared_ptr<const Executor> s, HandlerOptions o)
      : schema(std::move(s)), options(std::move(o)), pool(std::size_t(std::max(1, options.operationThreads))) {}
  std::shared_ptr<const Executor> schema;
  HandlerOptions options;
  // Every WebSocket operation's context derives from it; Shutdown cancels it.
  const gqlengine::Context root = gqlengine::Context().WithCancel();
  boost::asio::thread_pool pool;  // WebSocket queries and mutations
  std::atomic<std::size_t> sessions{0};
  std::atomic<std::size_t> operations{0};

  // Runs fn on the pool; false (fn dropped) once Shutdown began.
  template <class Fn>
  bool Post(Fn&& fn) {
    std::lock_guard lk(postMu_);
    if (postClosed_) return false;
    boost::asio::post(pool, std::forward<Fn>(fn));
    return true;
  }
  // Refuses new operations, cancels the running ones, joins the pool and
  // waits for the subscriptions' streams to end; none starts afterwards.
  // The handler calls it when it goes, so nothing holds a session once the
  // server's I/O context goes.
  void Shutdown();

  // A client address's share of the sockets: false when it has
  // options.maxWebSocketsPerAddress already. Each true is given back once.
  bool TakeAddressSlot(const std::string& address);
  void GiveAddressSlot(const std::string& address);

 private:
  std::mutex postMu_;
  bool postClosed_ = false;  // under postMu_
  std::mutex addressMu_;
  std::map<std::string, std::size_t, std::less<>> perAddress_;  // under addressMu_
};

// The members of a GraphQL request object ("query", "operationName",
// "variables", "extensions"); the error text says what is wrong.
utils::Result<gqlengine::Request> DecodeRequest(const Json& body);

// Runs the hook, if any, and waits for it.
void BeforeExecute(Endpoint& ep, const gqlengine::Operation& op, const gqlengine::Context& ctx);

// Prepares the operation and, when that succeeds, runs the hook.
gqlengine::Engine::Prepared Start(Endpoint& ep, const gqlengine::Request& req, const gqlengine::Context& ctx);

// The errors as a response without data: {"errors":[...]}.
std::string ErrorsJson(const gqlengine::ErrorList& errors);

// The request context of an operation run for a request with this token.
gqlengine::Context RequestContextFor(const std::string& userToken);

// OPTIONS, HEAD, GET and POST; anything else is answered 400.
http::Response ServeHttp(Endpoint& ep, const http::Request& req, const http::RequestContext& rc);
// Takes an upgrade request over (or refuses it) and serves the socket.
std::optional<http::Response> ServeWebSocket(const std::shared_ptr<Endpoint>& ep, http::Upgrade& up);

}  // namespace olvaris::graphql::detail
