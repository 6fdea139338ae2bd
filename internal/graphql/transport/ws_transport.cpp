// The WebSocket upgrade of "/api/graphql": the Origin check, the choice of
// sub-protocol, and the hand-over of the connection to its session.
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "internal/graphql/transport/ws_session.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

namespace bhttp = boost::beast::http;

namespace {

// The host (and port) an Origin names: "https://a.b:8443" gives "a.b:8443".
std::optional<std::string_view> OriginHost(std::string_view origin) {
  const auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return std::nullopt;
  return rest;
}

// No Origin (not a browser) is accepted; otherwise it must name the host
// the request was sent to.
bool SameOrigin(const http::Request& req) {
  auto it = req.find(bhttp::field::origin);
  if (it == req.end()) return true;
  auto host = OriginHost(http::Std(it->value()));
  return host && utils::ToLower(*host) == utils::ToLower(http::Std(req[bhttp::field::host]));
}

// The first of the server's sub-protocols that the client offers, or "".
std::string ChooseProtocol(const http::Request& req) {
  std::vector<std::string> offered;
  for (auto [it, end] = req.equal_range(bhttp::field::sec_websocket_protocol); it != end; ++it)
    for (const auto& p : utils::Split(http::Std(it->value()), ",")) offered.push_back(utils::TrimSpace(p));
  for (std::string_view ours : {kGraphqlTransportWs, kGraphqlWs})
    for (const auto& p : offered)
      if (p == ours) return std::string(ours);
  return {};
}

// The host of "host:port" or "[v6]:port".
std::string HostOf(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon != std::string_view::npos && address.find(']') == std::string_view::npos && address.find(':') != colon)
    return std::string(address);  // a bare IPv6 address
  return std::string(address.substr(0, colon));
}

http::Response TooManySockets(const http::Request& req, std::size_t max) {
  http::Response res = http::MakeResponse(req, bhttp::status::too_many_requests);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.body() = "too many GraphQL WebSocket connections from this address: at most " + std::to_string(max) + "\n";
  res.prepare_payload();
  return res;
}

}  // namespace

std::optional<http::Response> ServeWebSocket(const std::shared_ptr<Endpoint>& ep, http::Upgrade& up) {
  const http::Request& req = up.Request();
  if (!SameOrigin(req)) return http::PlainError(req, bhttp::status::forbidden);
  const std::string protocol = ChooseProtocol(req);
  std::string address = HostOf(up.context().remoteAddress);
  if (!ep->TakeAddressSlot(address)) return TooManySockets(req, ep->options.maxWebSocketsPerAddress);
  const std::string& token = up.context().userToken;
  const gqlengine::Context ctx = token.empty() ? ep->root : WithUserToken(ep->root, token);
  http::Request upgrade = req;
  std::shared_ptr<Session> session;
  if (protocol == kGraphqlTransportWs)
    session = NewGraphqlTransportWsSession(ep, up.TakeWebSocket(), std::move(upgrade), ctx, std::move(address));
  else
    session = NewGraphqlWsSession(ep, up.TakeWebSocket(), std::move(upgrade), protocol, ctx, std::move(address));
  session->Run();
  return std::nullopt;
}

}  // namespace olvaris::graphql::detail
