/*
 * Decodes a client's text into a graphql-ws Message, or into the Fault whose answer is sent while
 * the connection stays open. Text that is not an object, a type that is not a string, and a start
 * or stop without a usable id each get a connection_error with no id. An unknown type, including a
 * server-side one, gets an error under whatever id the message carried. So the id is read before
 * the type is checked. StartRequest decodes a start's payload, and its refusal is kept in the
 * Message as a string.
 */
#include "internal/graphql/transport/ws_protocol_graphql_ws.h"

#include "internal/graphql/transport/transport_detail.h"
#include "internal/graphql/transport/ws_messages.h"

namespace olvaris::graphql::detail::graphql_ws {

namespace {

// The types a client sends; the server's own are as unknown as any other.
std::optional<MessageType> ClientType(std::string_view name) {
  // Only four client types match; data, ka and the other server names give nullopt and are
  // answered as unknown types.
  for (auto type :
       {MessageType::ConnectionInit, MessageType::ConnectionTerminate, MessageType::Start, MessageType::Stop})
    if (Name(type) == name) return type;
  return std::nullopt;
}

Fault ConnectionErrorFault(std::string message) {
  // A connection_error never carries an id, whatever the message had.
  return {MessageType::ConnectionError, std::nullopt, std::move(message)};
}

std::variant<gqlengine::Request, std::string> StartRequest(const Json& m) {
  auto p = m.find("payload");
  // Only a missing payload is caught here. A null payload goes on to DecodeRequest and is refused
  // in its words ("got null").
  if (p == m.end()) return std::string("start needs a payload");
  auto request = DecodeRequest(*p);
  if (!request) return request.error().message();
  return std::move(*request);
}

}  // namespace

std::string_view Name(MessageType type) {
  switch (type) {
    case MessageType::ConnectionInit:
      return "connection_init";
    case MessageType::ConnectionAck:
      return "connection_ack";
    case MessageType::ConnectionError:
      return "connection_error";
    case MessageType::KeepAlive:
      return "ka";
    case MessageType::ConnectionTerminate:
      return "connection_terminate";
    case MessageType::Start:
      return "start";
    case MessageType::Data:
      return "data";
    case MessageType::Error:
      return "error";
    case MessageType::Complete:
      return "complete";
    case MessageType::Stop:
      return "stop";
  }
  // Reached only for a value outside the enum.
  return {};
}

Decoded Decode(std::string_view text) {
  const auto parsed = WsObject(text);
  if (!parsed) return ConnectionErrorFault("Invalid message: not a JSON object");
  const Json& m = *parsed;
  const std::string* name = WsString(m, "type");
  if (!name) return ConnectionErrorFault("Invalid message: \"type\" must be a string");
  Message message;
  // A string id is kept as is, and an integer id becomes its digits, so 7 reads as "7". Any other
  // kind, such as 1.5 or null, leaves id unset.
  if (auto i = m.find("id"); i != m.end()) {
    if (i->is_string()) message.id = i->get<std::string>();
    if (i->is_number_integer()) message.id = i->dump();
  }
  const auto known = ClientType(*name);
  // The reference server's answer to a type it does not know.
  if (!known) return Fault{MessageType::Error, std::move(message.id), "Invalid message type!"};
  message.type = *known;
  // An id that was present but not a string or an integer also lands here, so
  // {"id":1.5,"type":"stop"} is told it needs an id.
  if ((*known == MessageType::Start || *known == MessageType::Stop) && !message.id)
    return ConnectionErrorFault("Invalid message: \"" + *name + "\" needs an \"id\"");
  if (*known == MessageType::Start) message.request = StartRequest(m);
  return message;
}

}  // namespace olvaris::graphql::detail::graphql_ws
