#pragma once
// The executable schema: the API schema joined to its bindings, and Exec,
// which turns one prepared operation into its sequence of responses. It is
// what the endpoint runs operations on (transport/executor.h tells how).
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/gqlengine/executor.h"
#include "internal/graphql/transport/executor.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// No directive of the schema needs an implementation, and no field has a
// complexity function: operations are never weighed.
struct DirectiveRoot {};
struct ComplexityRoot {};

class ExecutableSchema : public Executor {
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
  ResponseProducer Exec(const gqlengine::Context& ctx) const override;
  void Stream(const gqlengine::Context& ctx, std::function<void(gqlengine::ResponseText)> onResponse,
              std::function<void()> onEnd) const override;
  gqlengine::Engine& Engine() const override { return *engine_; }

 private:
  std::shared_ptr<const gqlengine::Schema> schema_;  // as given (may be null)
  [[maybe_unused]] DirectiveRoot directives_;
  [[maybe_unused]] ComplexityRoot complexity_;
  std::shared_ptr<gqlengine::Engine> engine_;
};

}  // namespace olvaris::graphql
