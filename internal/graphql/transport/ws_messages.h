#pragma once
// The JSON frames both WebSocket sub-protocols build alike: a type, an
// optional operation id and an optional payload, in that order.
#include <string>
#include <string_view>

#include "internal/gqlengine/errors.h"

namespace olvaris::graphql::detail {

// {"id":<id>,"type":<type>,"payload":<payload>}; no "id" when id is null,
// no "payload" when payload is empty. The payload is JSON text.
std::string WsMessage(std::string_view type, const std::string* id = nullptr, std::string_view payload = {});

// {"id":<id>,"type":"error","payload":[errors]}: an operation that failed
// before it ran, in either protocol.
std::string WsErrorsMessage(const std::string& id, const gqlengine::ErrorList& errors);

}  // namespace olvaris::graphql::detail
