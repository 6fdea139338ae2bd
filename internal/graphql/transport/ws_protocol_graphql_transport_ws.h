#pragma once
// The messages of "graphql-transport-ws", the protocol of the npm graphql-ws
// client, and the checks a client's message passes before its session acts
// on it. A message that fails them closes the socket with a 44xx code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/gqlengine/executor.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::detail::graphql_transport_ws {

enum class MessageType { ConnectionInit, ConnectionAck, Ping, Pong, Subscribe, Next, Error, Complete };

// The type as the messages name it ("connection_init", ...).
std::string_view Name(MessageType type);

// The codes of the protocol's faults. (Forbidden, 4403, is the session's,
// in both protocols.)
enum class CloseCode : std::uint16_t {
  BadRequest = 4400,
  Unauthorized = 4401,
  SubscriberAlreadyExists = 4409,
  TooManyInitialisationRequests = 4429,
};

// How the socket is closed.
struct Fault {
  CloseCode code;
  std::string reason;
};

// A message a client may send.
struct Message {
  MessageType type;
  std::string id;                            // Subscribe, Complete: never empty
  std::optional<utils::json::Json> payload;  // ConnectionInit, Ping, Pong: an object, when given
  // Subscribe: the request of its payload, or the fault that refuses the
  // payload, which counts only once the connection is acknowledged (before
  // that any subscribe is unauthorised).
  std::variant<gqlengine::Request, Fault> request;
};

// The client's message, or the fault that closes the socket for it.
using Decoded = std::variant<Message, Fault>;
Decoded Decode(std::string_view text);

}  // namespace olvaris::graphql::detail::graphql_transport_ws
