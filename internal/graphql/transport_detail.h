#pragma once
// What the GraphQL transports share: the endpoint's state, reading a request
// object and starting an operation (prepare, then the hook).
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/graphql/handler.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::graphql::detail {

using Json = utils::json::Json;

struct Endpoint {
  Endpoint(std::shared_ptr<const ExecutableSchema> s, HandlerOptions o)
      : schema(std::move(s)), options(std::move(o)), pool(std::size_t(std::max(1, options.operationThreads))) {}
  std::shared_ptr<const ExecutableSchema> schema;
  HandlerOptions options;
  boost::asio::thread_pool pool;  // WebSocket queries and mutations
  std::atomic<std::size_t> sessions{0};
  std::atomic<std::size_t> operations{0};

  // Starts a subscription's worker; false once the workers were closed.
  bool GoWorker(std::function<void(std::stop_token)> body);
  // Stops and joins every worker; none starts afterwards. The handler calls
  // it when it goes, so a worker never holds the endpoint's last reference.
  void CloseWorkers();

 private:
  std::mutex workersMu_;
  bool workersClosed_ = false;  // under workersMu_
  // Last: the workers end before the rest goes.
  tasks::TaskGroup workers_;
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
