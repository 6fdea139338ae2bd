#pragma once
#include "internal/gqlengine/executor.h"

namespace olvaris::graphql {

// Binds the twenty object types of the API schema (every type but the
// roots) field by field to the members of their model records.
void BindObjectTypes(gqlengine::Bindings& b);

}  // namespace olvaris::graphql
