#pragma once
// The messages of "graphql-ws", the older protocol of the npm
// subscriptions-transport-ws client, and the checks a client's message
// passes before its session acts on it. Its faults are answered with a
// message and the connection stays open, so it has no close codes of its
// own: connection_terminate closes normally (1000).
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/gqlengine/executor.h"

namespace olvaris::graphql::detail::graphql_ws {

enum class MessageType {
  ConnectionInit,
  ConnectionAck,
  ConnectionError,
  KeepAlive,
  ConnectionTerminate,
  Start,
  Data,
  Error,
  Complete,
  Stop,
};

// The type as the messages name it ("connection_init", "ka", ...).
std::string_view Name(MessageType type);

// The answer to a message that is refused: a ConnectionError for one that
// cannot be read, an Error (under the message's id, if any) otherwise.
struct Fault {
  MessageType answer;
  std::optional<std::string> id;
  std::string message;
};

// A message a client may send.
struct Message {
  MessageType type;
  std::optional<std::string> id;  // a string, or an integer's digits; Start, Stop: always
  // Start: the request of its payload, or why the payload is refused (an
  // error for the id, which counts only once the connection is initialised).
  std::variant<gqlengine::Request, std::string> request;
};

// The client's message, or the answer that refuses it.
using Decoded = std::variant<Message, Fault>;
Decoded Decode(std::string_view text);

}  // namespace olvaris::graphql::detail::graphql_ws
