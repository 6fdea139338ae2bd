// What each WebSocket sub-protocol makes of a client's message: its type,
// or the fault and the exact words the client is told.
#include <gtest/gtest.h>

#include "internal/graphql/transport/ws_protocol_graphql_transport_ws.h"
#include "internal/graphql/transport/ws_protocol_graphql_ws.h"

namespace olvaris::graphql::detail {
namespace {

// One input text, and the exact rendering Outcome must produce for it.
struct Case {
  const char* text;
  std::string expected;
};

// "type [id] [payload] [query=... | refused ...]", or "code reason".
std::string Outcome(const graphql_transport_ws::Decoded& decoded) {
  using namespace graphql_transport_ws;
  // A fault renders as its numeric close code, then its reason, e.g. "4400 Invalid message
  // received".
  if (const auto* fault = std::get_if<Fault>(&decoded))
    return std::to_string(static_cast<int>(fault->code)) + " " + fault->reason;
  const auto& m = std::get<Message>(decoded);
  // A message renders in a fixed order: name, id when non-empty, compact payload, then the
  // request. So {"type":"ping","payload":{"n":1}} gives ping {"n":1}.
  std::string out(Name(m.type));
  if (!m.id.empty()) out += " " + m.id;
  if (m.payload) out += " " + m.payload->dump();
  // Only a subscribe carries a request. Its stored fault follows "refused", which tells it apart
  // from a fault of the whole message.
  if (m.type == MessageType::Subscribe) {
    if (const auto* fault = std::get_if<Fault>(&m.request))
      out += " refused " + std::to_string(static_cast<int>(fault->code)) + " " + fault->reason;
    else
      out += " query=" + std::get<gqlengine::Request>(m.request).query;
  }
  return out;
}

// "type [id] [query=... | refused ...]", or "answer [id] message".
std::string Outcome(const graphql_ws::Decoded& decoded) {
  using namespace graphql_ws;
  // A fault renders as the answer's type name, the id if any, then the text, e.g. "error 4 Invalid
  // message type!" or "connection_error Invalid message: not a JSON object".
  if (const auto* fault = std::get_if<Fault>(&decoded))
    return std::string(Name(fault->answer)) + (fault->id ? " " + *fault->id : "") + " " + fault->message;
  const auto& m = std::get<Message>(decoded);
  std::string out(Name(m.type));
  // Here the id is optional rather than empty-when-absent, so an integer id shows as its digits,
  // e.g. "start 7".
  if (m.id) out += " " + *m.id;
  // Only a start carries a request; a refusal renders as "refused" and the reason string, such as
  // "start 1 refused start needs a payload".
  if (m.type == MessageType::Start) {
    if (const auto* why = std::get_if<std::string>(&m.request))
      out += " refused " + *why;
    else
      out += " query=" + std::get<gqlengine::Request>(m.request).query;
  }
  return out;
}

// Each case is decoded and rendered; the input text is streamed after a mismatch so the failure
// names the message that caused it.
TEST(GraphqlTransportWsDecode, GivesTheClientsMessagesAndClosesForTheRest) {
  // The first group decodes to messages, some of whose subscribe payloads are refused inside the
  // message. The second group closes the socket with 4400, including server-only types such as
  // next and an integer id.
  const Case cases[] = {
      {R"({"type":"connection_init"})", "connection_init"},
      {R"({"type":"connection_init","payload":null})", "connection_init"},
      {R"({"type":"connection_init","payload":{"user-token":"t"}})", R"(connection_init {"user-token":"t"})"},
      {R"({"type":"ping","payload":{"n":1}})", R"(ping {"n":1})"},
      {R"({"type":"pong"})", "pong"},
      {R"({"id":"1","type":"subscribe","payload":{"query":"{ a }"}})", "subscribe 1 query={ a }"},
      {R"({"id":"s","type":"complete"})", "complete s"},
      // The payload's faults are the session's to tell (after the init).
      {R"({"id":"1","type":"subscribe"})",
       R"(subscribe 1 refused 4400 Invalid message received: "subscribe" needs a payload)"},
      {R"({"id":"1","type":"subscribe","payload":{}})",
       R"(subscribe 1 refused 4400 Invalid message received: no operation provided: the request has no "query")"},
      {R"({"id":"1","type":"subscribe","payload":{"query":3}})",
       R"(subscribe 1 refused 4400 Invalid message received: "query" must be a string, got number)"},

      {"{", "4400 Invalid message received"},
      {"[]", "4400 Invalid message received"},
      {R"({"id":"1"})", "4400 Invalid message received"},
      {R"({"type":7})", "4400 Invalid message received"},
      {R"({"type":"hello"})", R"(4400 Invalid message received: unexpected type "hello")"},
      {R"({"id":"1","type":"next","payload":{}})", R"(4400 Invalid message received: unexpected type "next")"},
      {R"({"type":"connection_ack"})", R"(4400 Invalid message received: unexpected type "connection_ack")"},
      {R"({"type":"connection_init","payload":3})",
       R"(4400 Invalid message received: "connection_init" payload must be an object)"},
      {R"({"type":"ping","payload":[]})", R"(4400 Invalid message received: "ping" payload must be an object)"},
      {R"({"type":"subscribe","payload":{"query":"{ a }"}})",
       R"(4400 Invalid message received: "id" must be a non-empty string)"},
      {R"({"id":"","type":"complete"})", R"(4400 Invalid message received: "id" must be a non-empty string)"},
      {R"({"id":1,"type":"complete"})", R"(4400 Invalid message received: "id" must be a non-empty string)"},
  };
  // Uses the graphql_transport_ws overload of Outcome, chosen by the Decoded type.
  for (const auto& tc : cases) EXPECT_EQ(Outcome(graphql_transport_ws::Decode(tc.text)), tc.expected) << tc.text;
}

// Checks the older protocol, where refusals are answered with a connection_error or an error
// instead of a close code.
TEST(GraphqlWsDecode, GivesTheClientsMessagesAndAnswersTheRest) {
  // The cases show an integer id 7 kept as "7" and payload refusals kept in the start message.
  // They also show the split between connection_error with no id and error echoing the message's
  // id.
  const Case cases[] = {
      {R"({"type":"connection_init","payload":{}})", "connection_init"},
      {R"({"type":"connection_terminate"})", "connection_terminate"},
      {R"({"id":"1","type":"start","payload":{"query":"{ a }"}})", "start 1 query={ a }"},
      {R"({"id":7,"type":"start","payload":{"query":"{ a }"}})", "start 7 query={ a }"},
      {R"({"id":"1","type":"stop"})", "stop 1"},
      // The payload's faults are the session's to tell (after the init).
      {R"({"id":"1","type":"start"})", "start 1 refused start needs a payload"},
      {R"({"id":"1","type":"start","payload":null})", "start 1 refused the request must be a JSON object, got null"},
      {R"({"id":"1","type":"start","payload":{"variables":[]}})",
       R"(start 1 refused no operation provided: the request has no "query")"},

      {"{", "connection_error Invalid message: not a JSON object"},
      {"[]", "connection_error Invalid message: not a JSON object"},
      {R"({"type":null})", R"(connection_error Invalid message: "type" must be a string)"},
      {R"({"type":"start","payload":{"query":"{ a }"}})", R"(connection_error Invalid message: "start" needs an "id")"},
      {R"({"id":1.5,"type":"stop"})", R"(connection_error Invalid message: "stop" needs an "id")"},
      {R"({"type":"hello"})", "error Invalid message type!"},
      {R"({"id":"4","type":"data","payload":{}})", "error 4 Invalid message type!"},
      {R"({"id":"4","type":"ka"})", "error 4 Invalid message type!"},
  };
  // Uses the graphql_ws overload of Outcome.
  for (const auto& tc : cases) EXPECT_EQ(Outcome(graphql_ws::Decode(tc.text)), tc.expected) << tc.text;
}

}  // namespace
}  // namespace olvaris::graphql::detail
