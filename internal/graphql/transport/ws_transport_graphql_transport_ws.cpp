// "graphql-transport-ws", the protocol of the npm graphql-ws client:
// connection_init/connection_ack, subscribe/next/error/complete, ping/pong.
// Protocol faults close the socket with the protocol's 44xx codes.
#include "internal/graphql/transport/ws_messages.h"
#include "internal/graphql/transport/ws_protocol_graphql_transport_ws.h"
#include "internal/graphql/transport/ws_session.h"

namespace olvaris::graphql::detail {

namespace {

using namespace graphql_transport_ws;

// Decodes each client text and acts on it through the base Session: it starts and stops
// operations, answers pings, and closes the socket with the fault's own code whenever a message
// breaks the protocol.
class TransportWsSession final : public Session {
 public:
  using Session::Session;

 protected:
  // Runs on the strand for each text message. A decode fault closes the connection at once, so
  // nothing after an unreadable or misplaced message is handled.
  void OnText(std::string_view text) override {
    auto decoded = Decode(text);
    if (const auto* fault = std::get_if<Fault>(&decoded)) return CloseFor(*fault);
    auto& m = std::get<Message>(decoded);
    switch (m.type) {
      case MessageType::ConnectionInit:
        // Any initialisation is accepted, once.
        if (initialised_)
          return CloseFor({CloseCode::TooManyInitialisationRequests, "Too many initialisation requests"});
        initialised_ = true;
        // The ack is queued before the keep-alive starts, so the client sees connection_ack ahead
        // of the first ping.
        Send(WsMessage(Name(MessageType::ConnectionAck)));
        return StartKeepAlive();
      case MessageType::Ping:
        // The pong echoes the ping's payload as written JSON; a ping without a payload passes an
        // empty string instead.
        return Send(
            WsMessage(Name(MessageType::Pong), nullptr, m.payload ? utils::json::Write(*m.payload) : std::string()));
      case MessageType::Pong:
        return;
      case MessageType::Subscribe: {
        // A subscribe before connection_init closes with Unauthorized; the test expects 4401.
        if (!initialised_) return CloseFor({CloseCode::Unauthorized, "Unauthorized"});
        // m.request holds either a Fault (the payload could not be read as a request) or the
        // request itself.
        if (const auto* fault = std::get_if<Fault>(&m.request)) return CloseFor(*fault);
        // StartOperation gives false only for an id already in use; that closes with 4409 in the
        // test. Its other outcomes, such as the bound being reached, are handled inside it.
        if (!StartOperation(m.id, std::move(std::get<gqlengine::Request>(m.request))))
          CloseFor({CloseCode::SubscriberAlreadyExists, "Subscriber for " + m.id + " already exists"});
        return;
      }
      case MessageType::Complete:
        return StopOperation(m.id);
      case MessageType::ConnectionAck:
      case MessageType::Next:
      case MessageType::Error:
        return;  // the server's own, which Decode refuses
    }
  }

  // In this protocol the keep-alive is a ping. The client's pong then lands in the Pong case and
  // is ignored.
  std::string KeepAliveMessage() const override { return WsMessage(Name(MessageType::Ping)); }

  WsFrame NextMessage(const std::string& id, gqlengine::ResponseText response) const override {
    return WsSharedMessage(Name(MessageType::Next), id, std::move(response));
  }
  std::string CompleteMessage(const std::string& id) const override {
    return WsMessage(Name(MessageType::Complete), &id);
  }
  std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const override {
    return WsErrorsMessage(id, errors);
  }

 private:
  // The protocol's close code is cast to the 16-bit WebSocket close code; the fault's reason
  // becomes the close reason.
  void CloseFor(const Fault& fault) { Close(static_cast<std::uint16_t>(fault.code), fault.reason); }

  // Set by the first connection_init; a second one closes with TooManyInitialisationRequests
  // (4429).
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<Session> NewGraphqlTransportWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws,
                                                      http::Request upgrade, gqlengine::Context ctx,
                                                      std::string address) {
  return std::make_shared<TransportWsSession>(std::move(ep), std::move(ws), std::move(upgrade),
                                              std::string(kGraphqlTransportWs), std::move(ctx), std::move(address));
}

}  // namespace olvaris::graphql::detail
