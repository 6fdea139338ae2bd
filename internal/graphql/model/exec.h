#pragma once
// The executable schema: the API schema joined to its bindings, and Exec,
// which turns one prepared operation into its sequence of responses.
//
// Transports: Engine().Prepare(request) parses (cached), validates, picks the
// operation and coerces variables; an around-operation hook may run then;
// Exec(WithOperationContext(ctx, op)) gives the producer, which a transport
// calls until it yields nullopt (once for a query or mutation, once per event
// for a subscription; cancel ctx to end a subscription), or Stream for a
// subscription whose responses should come to the transport as they arise.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/gqlengine/executor.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

using ResponseProducer = std::function<std::optional<gqlengine::Response>(const gqlengine::Context&)>;

// The request context key under which the operation travels to Exec.
inline constexpr std::string_view kOperationContextKey = "graphql.operationContext";
gqlengine::Context WithOperationContext(const gqlengine::Context& ctx, std::shared_ptr<const gqlengine::Operation> op);
std::shared_ptr<const gqlengine::Operation> GetOperationContext(const gqlengine::Context& ctx);

// No directive of the schema needs an implementation, and no field has a
// complexity function: operations are never weighed.
struct DirectiveRoot {};
struct ComplexityRoot {};

class ExecutableSchema {
 public:
  // bindRoots binds the fields of Query, Mutation and Subscription (the
  // resolver root); the object types are bound here. schema: null for the
  // process-wide one. Fails with every binding problem found.
  static utils::Result<std::shared_ptr<ExecutableSchema>> New(std::function<void(gqlengine::Bindings&)> bindRoots,
                                                              std::shared_ptr<const gqlengine::Schema> schema = nullptr,
                                                              gqlengine::EngineOptions engine = {},
                                                              gqlengine::ExecutorOptions exec = {});

  std::shared_ptr<const gqlengine::Schema> Schema() const;
  // (estimate, found): never found.
  std::pair<int, bool> Complexity(std::string_view typeName, std::string_view field, int childComplexity,
                                  const utils::json::Json& args) const;
  ResponseProducer Exec(const gqlengine::Context& ctx) const;
  // A subscription without a thread of its own: each response goes to
  // onResponse on a worker of the engine's pool as its event comes, then
  // onEnd runs once (the stream ended or ctx is done). A setup that fails
  // gives one response with its errors, then the end. Returns at once.
  void Stream(const gqlengine::Context& ctx, std::function<void(gqlengine::Response)> onResponse,
              std::function<void()> onEnd) const;
  gqlengine::Engine& Engine() const { return *engine_; }

 private:
  std::shared_ptr<const gqlengine::Schema> schema_;  // as given (may be null)
  [[maybe_unused]] DirectiveRoot directives_;
  [[maybe_unused]] ComplexityRoot complexity_;
  std::shared_ptr<gqlengine::Engine> engine_;
};

}  // namespace olvaris::graphql
