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
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gqlengine/context.h"
#include "internal/gqlengine/executor.h"
#include "internal/graphql/transport/executor.h"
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

// The largest request body the endpoint's route takes: a mutation may carry
// an XML template upload.
inline constexpr std::size_t kRequestBodyLimit = std::size_t(64) << 20;

// The WebSocket sub-protocols, in the order the server prefers them.
inline constexpr std::string_view kGraphqlTransportWs = "graphql-transport-ws";
inline constexpr std::string_view kGraphqlWs = "graphql-ws";

// What one WebSocket may hold. Past the active operations an operation is
// answered with an error of its own (kTooManyOperationsMessage); past the
// operations or input bytes in flight (read, not yet run to their answer)
// the socket is not read until one ends, so memory stays bounded and a
// burst still gets every answer; past the sockets of one client address an
// upgrade is answered 429.
inline constexpr std::size_t kMaxOperationsPerSocket = 100;
inline constexpr std::size_t kMaxOperationsInFlightPerSocket = 16;
inline constexpr std::size_t kMaxInputBytesInFlightPerSocket = std::size_t(16) << 20;
// Generous: the embedding client brings most users from the loopback address.
inline constexpr std::size_t kMaxWebSocketsPerAddress = 1024;
inline constexpr std::string_view kTooManyOperationsMessage =
    "too many operations on this connection: at most 100 at a time";
// An open WebSocket's token is checked again this often and before each
// mutation; when the right is gone (or the check fails) the socket is
// closed with kForbiddenCloseCode.
inline constexpr std::chrono::seconds kAccessRecheckInterval{60};
inline constexpr std::uint16_t kForbiddenCloseCode = 4403;

// Whether the token still has the right the administrator check asked for.
using AccessCheck = std::function<utils::Result<bool>(const std::string& userToken)>;

struct HandlerOptions {
  OperationHook beforeExecute;  // null: nothing runs before operations
  // How often an open WebSocket gets its protocol's keep-alive message.
  std::chrono::milliseconds keepAlive{10000};
  // Bytes waiting to be written to one WebSocket. A client that stops
  // reading fills it; the connection is then dropped and its operations
  // end. The message being written is not counted, and one message larger
  // than this (a large answer) may wait beside the others, so an answer of
  // any size the executor allows arrives whole.
  std::size_t writeQueueLimit = std::size_t(4) << 20;
  // A write that has not finished after this long drops the connection.
  std::chrono::milliseconds writeStall{30000};
  // Largest WebSocket message read.
  std::size_t maxMessage = std::size_t(64) << 20;
  // Threads that run queries and mutations sent over WebSockets
  // (a subscription only starts there; its events come on the engine's pool).
  int operationThreads = 8;
  // Null: an open WebSocket's token is not checked again.
  AccessCheck checkAccess;
  std::chrono::milliseconds accessRecheck = kAccessRecheckInterval;
  std::size_t maxWebSocketsPerAddress = kMaxWebSocketsPerAddress;
};

// Going, the handler refuses new operations, cancels the running ones and
// waits for them, so none outlives it; the server destroys its routes
// before its sockets and I/O context, and the server's router must hold the
// handler's last reference.
class Handler : public http::Handler {
 public:
  // Open WebSocket connections, and operations started on them that have
  // not ended yet (a subscription counts until its stream has ended).
  virtual std::size_t OpenWebSockets() const = 0;
  virtual std::size_t RunningOperations() const = 0;
};

// The endpoint over an executable schema.
std::shared_ptr<Handler> CreateHandler(std::shared_ptr<const Executor> schema, HandlerOptions options = {});

}  // namespace olvaris::graphql
