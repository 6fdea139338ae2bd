#pragma once
// The GraphQL endpoint that the HTTPS server mounts at "/api/graphql":
// WebSocket ("graphql-transport-ws", then the older "graphql-ws"), OPTIONS,
// GET (queries only) and POST with a JSON body; anything else is answered
// 400 "transport not supported". Parsed and validated documents are cached
// by the engine (least recently used, 1000 by operation text); introspection
// is on.
//
// Every operation runs with a request context that carries the user token
// the administrator check accepted (for a WebSocket, that of the upgrade
// request) under kUserTokenContextKey; read it with UserTokenFrom.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gqlengine/context.h"
#include "internal/gqlengine/executor.h"
#include "internal/graphql/exec.h"
#include "internal/graphql/resolvers.h"
#include "internal/http/handler.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// The request context key of the user token: a std::string, present only
// when the request carried a token.
inline constexpr std::string_view kUserTokenContextKey = "userToken";
gqlengine::Context WithUserToken(const gqlengine::Context& ctx, const std::string& token);
// The token, or null when the context holds none.
const std::string* UserTokenFrom(const gqlengine::Context& ctx);

// Runs once per operation after parsing, validation and variable coercion
// and before any field runs, on the operation's own thread; the operation
// waits for it. It cannot refuse the operation.
using OperationHook = std::function<void(const gqlengine::Operation& op, const gqlengine::Context& ctx)>;

// The WebSocket sub-protocols, in the order the server prefers them.
inline constexpr std::string_view kGraphqlTransportWs = "graphql-transport-ws";
inline constexpr std::string_view kGraphqlWs = "graphql-ws";

struct HandlerOptions {
  OperationHook beforeExecute;  // null: nothing runs before operations
  // How often an open WebSocket gets its protocol's keep-alive message.
  std::chrono::milliseconds keepAlive{10000};
  // Bytes waiting to be written to one WebSocket. A client that stops
  // reading fills it; the connection is then dropped and its operations
  // end. One message larger than this is still sent when nothing waits.
  std::size_t writeQueueLimit = std::size_t(4) << 20;
  // A write that has not finished after this long drops the connection.
  std::chrono::milliseconds writeStall{30000};
  // Largest WebSocket message read.
  std::size_t maxMessage = std::size_t(64) << 20;
  // Threads that run queries and mutations sent over WebSockets
  // (subscriptions each have a worker of their own).
  int operationThreads = 8;
};

class Handler : public http::Handler {
 public:
  // Open WebSocket connections, and operations started on them that have
  // not ended yet (a subscription counts until its worker has returned).
  virtual std::size_t OpenWebSockets() const = 0;
  virtual std::size_t RunningOperations() const = 0;
};

// The endpoint over an executable schema.
std::shared_ptr<Handler> CreateHandler(std::shared_ptr<const ExecutableSchema> schema, HandlerOptions options = {});
// The endpoint over a resolver root bound to the process-wide schema.
utils::Result<std::shared_ptr<Handler>> CreateHandler(std::shared_ptr<ResolverRoot> root, HandlerOptions options = {});

}  // namespace olvaris::graphql
