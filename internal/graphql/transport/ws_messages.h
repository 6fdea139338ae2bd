#pragma once
// The JSON frames both WebSocket sub-protocols build alike: a type, an
// optional operation id and an optional payload, in that order; and how
// both read a client's message.
#include <optional>
#include <string>
#include <string_view>

#include "internal/gqlengine/errors.h"
#include "internal/gqlengine/executor.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::detail {

// {"id":<id>,"type":<type>,"payload":<payload>}; no "id" when id is null,
// no "payload" when payload is empty. The payload is JSON text.
std::string WsMessage(std::string_view type, const std::string* id = nullptr, std::string_view payload = {});

// A message as it waits to be written: its own bytes, and for a message
// whose payload is a response text that other messages share (one event to
// many operations), that text and kWsMessageEnd after them. The three go
// out as one WebSocket message, so the text is never copied per operation.
struct WsFrame {
  std::string head;                 // the whole message when there is no text
  gqlengine::ResponseText payload;  // null: none
  std::size_t Size() const;         // of the whole message
};
inline constexpr std::string_view kWsMessageEnd = "}";

// The message WsMessage(type, &id, *payload) gives, with the payload shared.
WsFrame WsSharedMessage(std::string_view type, const std::string& id, gqlengine::ResponseText payload);

// {"id":<id>,"type":"error","payload":[errors]}: an operation that failed
// before it ran, in either protocol.
std::string WsErrorsMessage(const std::string& id, const gqlengine::ErrorList& errors);

// A client's message as its JSON object; nullopt when it is none.
std::optional<utils::json::Json> WsObject(std::string_view text);

// The member `key` of a message when it is a string, else null.
const std::string* WsString(const utils::json::Json& message, std::string_view key);

}  // namespace olvaris::graphql::detail
