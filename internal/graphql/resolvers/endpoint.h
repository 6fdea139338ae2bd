#pragma once
// The GraphQL endpoint over a resolver root: the root bound to the
// process-wide schema, served by the transports.
#include <memory>

#include "internal/graphql/model/resolvers.h"
#include "internal/graphql/transport/handler.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// The endpoint over a resolver root bound to the process-wide schema.
utils::Result<std::shared_ptr<Handler>> CreateHandler(std::shared_ptr<ResolverRoot> root, HandlerOptions options = {});

}  // namespace olvaris::graphql
