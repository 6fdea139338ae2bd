// "graphql-transport-ws", the protocol of the npm graphql-ws client:
// connection_init/connection_ack, subscribe/next/error/complete, ping/pong.
// Protocol faults close the socket with the protocol's 44xx codes.
#include "internal/graphql/transport/ws_messages.h"
#include "internal/graphql/transport/ws_session.h"

namespace olvaris::graphql::detail {

namespace {

constexpr std::uint16_t kBadRequest = 4400;
constexpr std::uint16_t kUnauthorized = 4401;
constexpr std::uint16_t kSubscriberExists = 4409;
constexpr std::uint16_t kTooManyInits = 4429;

class transportWsSession final : public Session {
 public:
  using Session::Session;

 protected:
  void OnText(std::string_view text) override {
    auto parsed = utils::json::Parse(text);
    if (!parsed || !parsed->is_object()) return Close(kBadRequest, "Invalid message received");
    const Json& m = *parsed;
    auto t = m.find("type");
    if (t == m.end() || !t->is_string()) return Close(kBadRequest, "Invalid message received");
    const std::string type = t->get<std::string>();
    const Json* payload = nullptr;
    if (auto p = m.find("payload"); p != m.end() && !p->is_null()) payload = &*p;

    if (type == "connection_init" || type == "ping" || type == "pong") {
      if (payload && !payload->is_object())
        return Close(kBadRequest, "Invalid message received: \"" + type + "\" payload must be an object");
      if (type == "pong") return;
      if (type == "ping") {
        return Send(WsMessage("pong", nullptr, payload ? utils::json::Write(*payload) : std::string()));
      }
      // Any initialisation is accepted, once.
      if (initialised_) return Close(kTooManyInits, "Too many initialisation requests");
      initialised_ = true;
      Send(WsMessage("connection_ack"));
      return StartKeepAlive();
    }
    if (type != "subscribe" && type != "complete")
      return Close(kBadRequest, "Invalid message received: unexpected type \"" + type + "\"");
    auto i = m.find("id");
    if (i == m.end() || !i->is_string() || i->get_ref<const std::string&>().empty())
      return Close(kBadRequest, "Invalid message received: \"id\" must be a non-empty string");
    const std::string id = i->get<std::string>();
    if (type == "complete") return StopOperation(id);
    if (!initialised_) return Close(kUnauthorized, "Unauthorized");
    if (!payload) return Close(kBadRequest, "Invalid message received: \"subscribe\" needs a payload");
    auto request = DecodeRequest(*payload);
    if (!request) return Close(kBadRequest, "Invalid message received: " + request.error().message());
    if (!StartOperation(id, std::move(*request))) Close(kSubscriberExists, "Subscriber for " + id + " already exists");
  }

  std::string KeepAliveMessage() const override { return WsMessage("ping"); }

  std::string NextMessage(const std::string& id, const std::string& response) const override {
    return WsMessage("next", &id, response);
  }
  std::string CompleteMessage(const std::string& id) const override { return WsMessage("complete", &id); }
  std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const override {
    return WsErrorsMessage(id, errors);
  }

 private:
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<Session> NewGraphqlTransportWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws,
                                                      http::Request upgrade, gqlengine::Context ctx,
                                                      std::string address) {
  return std::make_shared<transportWsSession>(std::move(ep), std::move(ws), std::move(upgrade),
                                              std::string(kGraphqlTransportWs), std::move(ctx), std::move(address));
}

}  // namespace olvaris::graphql::detail
