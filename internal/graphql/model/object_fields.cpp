/*
 * Finds the definition of a child field under a field's type, or fails for scalar and enum types
 * and for unknown names.
 */
#include "internal/graphql/model/object_fields.h"

#include <string>

#include "internal/utils/strings.h"

namespace olvaris::graphql {

utils::Result<const gqlengine::Field*> ChildLookup(const gqlengine::Field& field, std::string_view name) {
  const gqlengine::NamedType* t = field.type->named;  // through list and non-null wrappers
  // For a list such as CadData.officers, the message names the element type, String.
  if (!t->IsComposite()) return utils::Error("field of type " + t->name + " does not have child fields");
  if (const gqlengine::Field* f = t->FindField(name)) return f;
  return utils::Error("no field named " + utils::QuoteGo(name) + " was found under type " + t->name);
}

}  // namespace olvaris::graphql
