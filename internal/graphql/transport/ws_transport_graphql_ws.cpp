// "graphql-ws", the older protocol of the npm subscriptions-transport-ws
// client: connection_init/connection_ack/ka, start/data/error/complete,
// stop, connection_terminate. Its faults are answered with messages
// (connection_error for unreadable ones, error for an operation), and the
// connection stays open.
#include "internal/graphql/transport/ws_messages.h"
#include "internal/graphql/transport/ws_protocol_graphql_ws.h"
#include "internal/graphql/transport/ws_session.h"

namespace olvaris::graphql::detail {

namespace {

using namespace graphql_ws;

// Builds a message whose payload is {"message": ...} with the text JSON-quoted. It serves
// connection_error answers and per-operation errors, with or without an id.
std::string MessagePayload(MessageType type, const std::string* id, const std::string& message) {
  return WsMessage(Name(type), id, "{\"message\":" + utils::json::Quote(message) + "}");
}

class GraphqlWsSession final : public Session {
 public:
  using Session::Session;

 protected:
  // Unlike the newer protocol, every fault here is answered with a message and the connection
  // stays open. Only connection_terminate closes it.
  void OnText(std::string_view text) override {
    auto decoded = Decode(text);
    if (const auto* fault = std::get_if<Fault>(&decoded))
      return Send(MessagePayload(fault->answer, fault->id ? &*fault->id : nullptr, fault->message));
    auto& m = std::get<Message>(decoded);
    switch (m.type) {
      case MessageType::ConnectionInit:
        // Any initialisation is accepted.
        initialised_ = true;
        Send(WsMessage(Name(MessageType::ConnectionAck)));
        // One ka goes out right after the ack, before the first interval passes; the keep-alive
        // test reads it as the first of its three.
        Send(KeepAliveMessage());
        return StartKeepAlive();
      case MessageType::ConnectionTerminate:
        // A normal closure (1000) with an empty reason. Close ends every operation and sends the
        // close frame only once the queued messages are written.
        return Close(1000, "");
      case MessageType::Start: {
        // A start before connection_init gets an error for its id; the connection stays open and
        // can still initialise.
        if (!initialised_) return OperationError(*m.id, "connection_init must come before start");
        // A string in m.request explains why the payload could not be read as a request, and it
        // goes back to the client as that operation's error.
        if (const auto* why = std::get_if<std::string>(&m.request)) return OperationError(*m.id, *why);
        // False only when the id is already in use; the client then gets an error message and the
        // first operation keeps running.
        if (!StartOperation(*m.id, std::move(std::get<gqlengine::Request>(m.request))))
          OperationError(*m.id, "subscription ID already in use");
        return;
      }
      case MessageType::Stop:
        return StopOperation(*m.id);
      case MessageType::ConnectionAck:
      case MessageType::ConnectionError:
      case MessageType::KeepAlive:
      case MessageType::Data:
      case MessageType::Error:
      case MessageType::Complete:
        return;  // the server's own, which Decode refuses
    }
  }

  // The keep-alive here is "ka", a message the client never answers.
  std::string KeepAliveMessage() const override { return WsMessage(Name(MessageType::KeepAlive)); }

  // Running results go out as "data", with the shared response text kept shared as the base class
  // requires.
  WsFrame NextMessage(const std::string& id, gqlengine::ResponseText response) const override {
    return WsSharedMessage(Name(MessageType::Data), id, std::move(response));
  }
  std::string CompleteMessage(const std::string& id) const override {
    return WsMessage(Name(MessageType::Complete), &id);
  }
  std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const override {
    return WsErrorsMessage(id, errors);
  }

 private:
  // A per-operation error whose payload is a single {"message": ...} object. This differs from
  // ErrorMessage, which lists the errors from preparing the operation.
  void OperationError(const std::string& id, const std::string& message) {
    Send(MessagePayload(MessageType::Error, &id, message));
  }

  // Set by connection_init and never cleared; start messages are refused until it is set.
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<Session> NewGraphqlWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade,
                                             std::string protocol, gqlengine::Context ctx, std::string address) {
  return std::make_shared<GraphqlWsSession>(std::move(ep), std::move(ws), std::move(upgrade), std::move(protocol),
                                            std::move(ctx), std::move(address));
}

}  // namespace olvaris::graphql::detail
