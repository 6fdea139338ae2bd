/*
 * Wraps one shared endpoint in the http::Handler that the router mounts. Plain requests go to the
 * HTTP transport and upgrades to the WebSocket transport, both given the same endpoint, and the
 * two counters are read straight from its atomics. The endpoint is shared so that open sockets can
 * keep it alive after the handler goes, which is why the destructor shuts it down first.
 */
#include "internal/graphql/transport/handler.h"

#include "internal/graphql/transport/transport_detail.h"

namespace olvaris::graphql {

namespace {

class GraphqlHandler : public Handler {
 public:
  explicit GraphqlHandler(std::shared_ptr<detail::Endpoint> ep) : ep_(std::move(ep)) {}
  // Open sockets may hold the endpoint longer; their operations end here.
  ~GraphqlHandler() override { ep_->Shutdown(); }

  http::Response Serve(const http::Request& request, http::RequestContext& context) override {
    return detail::ServeHttp(*ep_, request, context);
  }
  std::optional<http::Response> ServeUpgrade(http::Upgrade& upgrade) override {
    return detail::ServeWebSocket(ep_, upgrade);
  }
  std::size_t OpenWebSockets() const override { return ep_->sessions.load(); }
  std::size_t RunningOperations() const override { return ep_->operations.load(); }

 private:
  std::shared_ptr<detail::Endpoint> ep_;
};

}  // namespace

std::shared_ptr<Handler> CreateHandler(std::shared_ptr<const Executor> schema, HandlerOptions options) {
  return std::make_shared<GraphqlHandler>(std::make_shared<detail::Endpoint>(std::move(schema), std::move(options)));
}

}  // namespace olvaris::graphql
