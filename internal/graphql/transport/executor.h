#pragma once
// What the endpoint runs operations on: the engine that prepares them and
// the producer of each one's responses. The model's executable schema is
// one; the endpoint knows no schema of its own.
//
// Engine().Prepare(request) parses (cached), validates, picks the operation
// and coerces variables; an around-operation hook may run then;
// Exec(WithOperationContext(ctx, op)) gives the producer, which a transport
// calls until it yields nullopt (once for a query or mutation, once per event
// for a subscription; cancel ctx to end a subscription), or Stream for a
// subscription whose responses should come to the transport as they arise.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/gqlengine/context.h"
#include "internal/gqlengine/executor.h"

namespace olvaris::graphql {

using ResponseProducer = std::function<std::optional<gqlengine::Response>(const gqlengine::Context&)>;

// The request context key under which the operation travels to Exec.
inline constexpr std::string_view kOperationContextKey = "graphql.operationContext";
inline gqlengine::Context WithOperationContext(const gqlengine::Context& ctx,
                                               std::shared_ptr<const gqlengine::Operation> op) {
  return ctx.WithValue(std::string(kOperationContextKey), std::move(op));
}
inline std::shared_ptr<const gqlengine::Operation> GetOperationContext(const gqlengine::Context& ctx) {
  const auto* op = ctx.Value<std::shared_ptr<const gqlengine::Operation>>(kOperationContextKey);
  return op ? *op : nullptr;
}

class Executor {
 public:
  virtual ~Executor() = default;
  virtual gqlengine::Engine& Engine() const = 0;
  virtual ResponseProducer Exec(const gqlengine::Context& ctx) const = 0;
  // A subscription without a thread of its own: each response, as JSON
  // text, goes to onResponse on a worker of the engine's pool as its event
  // comes, then onEnd runs once (the stream ended or ctx is done). The
  // subscribers of a shared event get the same text. A setup that fails
  // gives one response with its errors, then the end. Returns at once.
  virtual void Stream(const gqlengine::Context& ctx, std::function<void(gqlengine::ResponseText)> onResponse,
                      std::function<void()> onEnd) const = 0;
};

}  // namespace olvaris::graphql
