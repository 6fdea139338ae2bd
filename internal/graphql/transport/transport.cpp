/*
 * Holds the endpoint's shared machinery: putting the user token into a request context and reading
 * it back, shutting the endpoint down, counting WebSockets per client address, turning a JSON
 * request object into an engine request, running the optional hook and rendering bare error lists.
 * The HTTP and WebSocket transports call these. Start pairs the engine's Prepare with the hook, so
 * the hook sees only operations that prepared.
 */
#include "internal/graphql/transport/transport_detail.h"

#include <chrono>
#include <thread>

namespace olvaris::graphql {

gqlengine::Context WithUserToken(const gqlengine::Context& ctx, const std::string& token) {
  return ctx.WithValue(std::string(kUserTokenContextKey), token);
}

const std::string* UserTokenFrom(const gqlengine::Context& ctx) { return ctx.Value<std::string>(kUserTokenContextKey); }

}  // namespace olvaris::graphql

namespace olvaris::graphql::detail {

using gqlengine::Context;

// The order matters. Closing Post first keeps new work off the pool, cancelling root then makes
// every running operation see its context done, and only after that can join return.
void Endpoint::Shutdown() {
  {
    std::lock_guard lk(postMu_);
    postClosed_ = true;
  }
  root.Cancel();
  // Queued operations still run, see the cancelled context and end.
  pool.join();
  // A cancelled stream ends on the engine's pool, soon; a stuck one is
  // not waited for past this.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 2 ms for the subscription streams, which end on the engine's pool and lower
  // operations. After 10 seconds it returns even if some remain.
  while (operations.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool Endpoint::TakeAddressSlot(const std::string& address) {
  std::lock_guard lk(addressMu_);
  // operator[] inserts a zero entry for a new address, and if the limit is zero that entry is
  // erased again. With a limit of 2, the third take finds n == 2 and fails.
  std::size_t& n = perAddress_[address];
  if (n >= options.maxWebSocketsPerAddress) {
    if (n == 0) perAddress_.erase(address);
    return false;
  }
  ++n;
  return true;
}

void Endpoint::GiveAddressSlot(const std::string& address) {
  std::lock_guard lk(addressMu_);
  auto it = perAddress_.find(address);
  // An address whose count reaches zero is removed, so the map holds only addresses with sockets
  // still counted.
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

utils::Result<gqlengine::Request> DecodeRequest(const Json& body) {
  if (!body.is_object()) return utils::Error("the request must be a JSON object, got " + utils::json::TypeName(body));
  gqlengine::Request req;
  auto q = body.find("query");
  // A null query counts as a missing one. A null operationName, variables or extensions counts as
  // absent.
  if (q == body.end() || q->is_null()) return utils::Error("no operation provided: the request has no \"query\"");
  if (!q->is_string()) return utils::Error("\"query\" must be a string, got " + utils::json::TypeName(*q));
  req.query = q->get<std::string>();
  if (auto n = body.find("operationName"); n != body.end() && !n->is_null()) {
    if (!n->is_string()) return utils::Error("\"operationName\" must be a string, got " + utils::json::TypeName(*n));
    req.operationName = n->get<std::string>();
  }
  // Variables default to an empty object, so the engine always gets one.
  req.variables = Json::object();
  if (auto v = body.find("variables"); v != body.end() && !v->is_null()) {
    if (!v->is_object()) return utils::Error("\"variables\" must be an object, got " + utils::json::TypeName(*v));
    req.variables = *v;
  }
  // extensions is only type-checked and is not carried into the request.
  if (auto e = body.find("extensions"); e != body.end() && !e->is_null() && !e->is_object())
    return utils::Error("\"extensions\" must be an object, got " + utils::json::TypeName(*e));
  return req;
}

void BeforeExecute(Endpoint& ep, const gqlengine::Operation& op, const Context& ctx) {
  if (ep.options.beforeExecute) ep.options.beforeExecute(op, ctx);
}

gqlengine::Engine::Prepared Start(Endpoint& ep, const gqlengine::Request& req, const Context& ctx) {
  auto p = ep.schema->Engine().Prepare(req);
  if (p.operation) BeforeExecute(ep, *p.operation, ctx);
  return p;
}

std::string ErrorsJson(const gqlengine::ErrorList& errors) {
  gqlengine::Response r;
  r.errors = errors;
  return r.ToJson();
}

Context RequestContextFor(const std::string& userToken) {
  // An empty token gives a context with no token at all, so UserTokenFrom returns null, not an
  // empty string.
  return userToken.empty() ? Context() : WithUserToken(Context(), userToken);
}

}  // namespace olvaris::graphql::detail
