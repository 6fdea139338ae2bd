/*
 * Decodes a client's text into a graphql-transport-ws Message, or into the 4400 Fault that closes
 * the socket for it. The checks run in order: a JSON object with a string type, then a type a
 * client may send. Next, connection_init, ping and pong take only an object payload, and every
 * other type needs a non-empty string id. SubscribeRequest turns a subscribe's payload into a
 * request. Its fault is stored inside the returned Message rather than returned, so the session
 * decides when that fault counts.
 */
#include "internal/graphql/transport/ws_protocol_graphql_transport_ws.h"

#include "internal/graphql/transport/transport_detail.h"
#include "internal/graphql/transport/ws_messages.h"

namespace olvaris::graphql::detail::graphql_transport_ws {

namespace {

// The types a client sends; the server's own are as unknown as any other.
std::optional<MessageType> ClientType(std::string_view name) {
  // Only these five names match; connection_ack, next and error are the server's and fall through
  // to nullopt like any unknown name.
  for (auto type : {MessageType::ConnectionInit, MessageType::Ping, MessageType::Pong, MessageType::Subscribe,
                    MessageType::Complete})
    if (Name(type) == name) return type;
  return std::nullopt;
}

Fault BadRequestFault(std::string reason) { return {CloseCode::BadRequest, std::move(reason)}; }

// A payload that is missing or null, or that DecodeRequest refuses, becomes a 4400 fault; a
// refusal has DecodeRequest's message appended.
std::variant<gqlengine::Request, Fault> SubscribeRequest(const Json* payload) {
  if (!payload) return BadRequestFault("Invalid message received: \"subscribe\" needs a payload");
  auto request = DecodeRequest(*payload);
  if (!request) return BadRequestFault("Invalid message received: " + request.error().message());
  return std::move(*request);
}

}  // namespace

std::string_view Name(MessageType type) {
  switch (type) {
    case MessageType::ConnectionInit:
      return "connection_init";
    case MessageType::ConnectionAck:
      return "connection_ack";
    case MessageType::Ping:
      return "ping";
    case MessageType::Pong:
      return "pong";
    case MessageType::Subscribe:
      return "subscribe";
    case MessageType::Next:
      return "next";
    case MessageType::Error:
      return "error";
    case MessageType::Complete:
      return "complete";
  }
  // Reached only for a value outside the enum; the empty name matches no client type.
  return {};
}

Decoded Decode(std::string_view text) {
  const auto parsed = WsObject(text);
  // A parse failure, a non-object and a missing or non-string type all give the same bare reason,
  // e.g. for "{", "[]" and {"type":7}.
  const std::string* name = parsed ? WsString(*parsed, "type") : nullptr;
  if (!name) return BadRequestFault("Invalid message received");
  const Json& m = *parsed;
  const Json* payload = nullptr;
  // A null payload counts as absent, so {"type":"connection_init","payload":null} passes as if no
  // payload were given.
  if (auto p = m.find("payload"); p != m.end() && !p->is_null()) payload = &*p;

  const auto known = ClientType(*name);
  if (!known) return BadRequestFault("Invalid message received: unexpected type \"" + *name + "\"");
  Message message;
  message.type = *known;
  if (*known == MessageType::ConnectionInit || *known == MessageType::Ping || *known == MessageType::Pong) {
    // {"type":"ping","payload":[]} is refused here, while a ping with no payload passes.
    if (payload && !payload->is_object())
      return BadRequestFault("Invalid message received: \"" + *name + "\" payload must be an object");
    if (payload) message.payload = *payload;
    return message;
  }
  const std::string* id = WsString(m, "id");
  // An integer id such as 1 is not a string, so it fails here with the same words as "".
  if (!id || id->empty()) return BadRequestFault("Invalid message received: \"id\" must be a non-empty string");
  message.id = *id;
  // Complete needs only its id; a subscribe keeps its request or its fault in message.request, and
  // the Message is still returned.
  if (*known == MessageType::Subscribe) message.request = SubscribeRequest(payload);
  return message;
}

}  // namespace olvaris::graphql::detail::graphql_transport_ws
