#pragma once
// The fields of the object types read one member of the parent's record each
// (bound in selections.cpp); this adds the child lookup that field
// middleware would use to reach a child field before it runs.
#include <string_view>

#include "internal/gqlengine/schema.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// The definition of the child named `name` below a field of type
// field.type: fields of scalar and enum types (and lists of them) have no
// children; for an object type the name must be one of its fields.
utils::Result<const gqlengine::Field*> ChildLookup(const gqlengine::Field& field, std::string_view name);

}  // namespace olvaris::graphql
