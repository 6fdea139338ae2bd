/*
 * Builds the executable schema with the root's fields bound, then hands it to the transport's
 * handler factory. A schema build error is returned instead of a handler.
 */
#include "internal/graphql/resolvers/endpoint.h"

#include "internal/graphql/model/exec.h"

namespace olvaris::graphql {

utils::Result<std::shared_ptr<Handler>> CreateHandler(std::shared_ptr<ResolverRoot> root, HandlerOptions options) {
  auto schema = ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); });
  if (!schema) return schema.error();
  return CreateHandler(std::shared_ptr<const ExecutableSchema>(*schema), std::move(options));
}

}  // namespace olvaris::graphql
