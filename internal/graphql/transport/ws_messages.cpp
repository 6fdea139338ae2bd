/*
 * Builds the server's outgoing WebSocket JSON messages by appending text, and reads a client's
 * text into a JSON object. OpenMessage writes the opening brace, the optional id and the type.
 * Each builder then adds an optional payload and the closing brace. WsSharedMessage is the
 * exception: it stops after "payload": so the writer can send the shared text and kWsMessageEnd
 * after it. Both protocols' Decode functions use WsObject and WsString to read a message.
 */
#include "internal/graphql/transport/ws_messages.h"

#include "internal/utils/json.h"

namespace olvaris::graphql::detail {

namespace {

// Leaves the object open, with no closing brace, so callers append members after it. The id, when
// given, comes before the type.
void OpenMessage(std::string& out, std::string_view type, const std::string* id) {
  out += '{';
  if (id) {
    out += "\"id\":";
    out += utils::json::Quote(*id);
    out += ',';
  }
  out += "\"type\":";
  out += utils::json::Quote(type);
}

}  // namespace

std::string WsMessage(std::string_view type, const std::string* id, std::string_view payload) {
  std::string out;
  // One allocation for a message of any size (the payload is most of it).
  out.reserve(payload.size() + type.size() + (id ? id->size() : 0) + 32);
  OpenMessage(out, type, id);
  // An empty payload means there is none, so the member is left out instead of being written with
  // no value.
  if (!payload.empty()) {
    out += ",\"payload\":";
    out += payload;
  }
  out += '}';
  return out;
}

// The shared text and the closing brace count only when a payload is attached. Otherwise head is
// the whole message, brace included.
std::size_t WsFrame::Size() const { return head.size() + (payload ? payload->size() + kWsMessageEnd.size() : 0); }

WsFrame WsSharedMessage(std::string_view type, const std::string& id, gqlengine::ResponseText payload) {
  WsFrame f;
  // With no text to share, head holds the whole message, so Size and the writer see a plain frame.
  if (!payload || payload->empty()) {
    f.head = WsMessage(type, &id);
    return f;
  }
  // The head ends right after "payload":, and the shared text follows it on the wire, never copied
  // into head.
  OpenMessage(f.head, type, &id);
  f.head += ",\"payload\":";
  f.payload = std::move(payload);
  return f;
}

std::string WsErrorsMessage(const std::string& id, const gqlengine::ErrorList& errors) {
  std::string out;
  OpenMessage(out, "error", &id);
  out += ",\"payload\":";
  gqlengine::AppendErrorsJson(out, errors);
  out += '}';
  return out;
}

std::optional<utils::json::Json> WsObject(std::string_view text) {
  auto parsed = utils::json::Parse(text);
  // Valid JSON that is not an object, such as an array or a number, is refused the same as a parse
  // failure.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

const std::string* WsString(const utils::json::Json& message, std::string_view key) {
  auto it = message.find(key);
  // A missing key and a non-string value both give null. The pointer refers into message and is
  // valid only while message lives.
  return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace olvaris::graphql::detail
