// "graphql-ws", the older protocol of the npm subscriptions-transport-ws
// client: connection_init/connection_ack/ka, start/data/error/complete,
// stop, connection_terminate. Its faults are answered with messages
// (connection_error for unreadable ones, error for an operation), and the
// connection stays open.
#include "internal/graphql/transport/ws_messages.h"
#include "internal/graphql/transport/ws_session.h"

namespace olvaris::graphql::detail {

namespace {

std::string messagePayload(std::string_view type, const std::string* id, const std::string& message) {
  return WsMessage(type, id, "{\"message\":" + utils::json::Quote(message) + "}");
}

class graphqlWsSession final : public Session {
 public:
  using Session::Session;

 protected:
  void OnText(std::string_view text) override {
    auto parsed = utils::json::Parse(text);
    if (!parsed || !parsed->is_object()) return connectionError("Invalid message: not a JSON object");
    const Json& m = *parsed;
    auto t = m.find("type");
    if (t == m.end() || !t->is_string()) return connectionError("Invalid message: \"type\" must be a string");
    const std::string type = t->get<std::string>();
    std::optional<std::string> id;
    if (auto i = m.find("id"); i != m.end()) {
      if (i->is_string()) id = i->get<std::string>();
      if (i->is_number_integer()) id = i->dump();
    }

    if (type == "connection_init") {
      // Any initialisation is accepted.
      initialised_ = true;
      Send(WsMessage("connection_ack"));
      Send(KeepAliveMessage());
      return StartKeepAlive();
    }
    if (type == "connection_terminate") return Close(1000, "");
    if (type == "start" || type == "stop") {
      if (!id) return connectionError("Invalid message: \"" + type + "\" needs an \"id\"");
      if (type == "stop") return StopOperation(*id);
      if (!initialised_) return operationError(*id, "connection_init must come before start");
      const Json* payload = nullptr;
      if (auto p = m.find("payload"); p != m.end()) payload = &*p;
      if (!payload) return operationError(*id, "start needs a payload");
      auto request = DecodeRequest(*payload);
      if (!request) return operationError(*id, request.error().message());
      if (!StartOperation(*id, std::move(*request))) operationError(*id, "subscription ID already in use");
      return;
    }
    // The reference server's answer to a type it does not know.
    Send(messagePayload("error", id ? &*id : nullptr, "Invalid message type!"));
  }

  std::string KeepAliveMessage() const override { return WsMessage("ka"); }

  std::string NextMessage(const std::string& id, const std::string& response) const override {
    return WsMessage("data", &id, response);
  }
  std::string CompleteMessage(const std::string& id) const override { return WsMessage("complete", &id); }
  std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const override {
    return WsErrorsMessage(id, errors);
  }

 private:
  void connectionError(const std::string& message) { Send(messagePayload("connection_error", nullptr, message)); }
  void operationError(const std::string& id, const std::string& message) {
    Send(messagePayload("error", &id, message));
  }

  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<Session> NewGraphqlWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade,
                                             std::string protocol, gqlengine::Context ctx, std::string address) {
  return std::make_shared<graphqlWsSession>(std::move(ep), std::move(ws), std::move(upgrade), std::move(protocol),
                                            std::move(ctx), std::move(address));
}

}  // namespace olvaris::graphql::detail
