// Fields exist on their parent type; leaves have no selection and composite
// fields have one.
#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

// Returns null in two cases. When the parent is unknown, nothing is reported, since an earlier
// error covers it. When the parent lacks the field, the unknown-field error is reported here.
const Field* CheckFieldOnType(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent) {
  const Field* def = parent ? ctx.schema.FieldOf(parent, sel.name) : nullptr;
  if (parent && !def)
    ctx.Err(sel.pos, "Cannot query field " + Quoted(sel.name) + " on type " + Quoted(parent->name) + ".");
  return def;
}

void CheckLeafSelection(ValidationContext& ctx, const ast::Selection& sel, const Field* def) {
  const NamedType* t = def ? def->type->named : nullptr;
  // An unknown field has no type to check the selection against.
  if (!t) return;
  // The message shows the full declared type, for example "String!", not only the named type.
  if (t->IsLeaf() && sel.selectionSet.present)
    ctx.Err(sel.pos, "Field " + Quoted(sel.name) + " must not have a selection since type " +
                         Quoted(def->type->ToString()) + " has no subfields.");
  else if (!t->IsLeaf() && !sel.selectionSet.present)
    ctx.Err(sel.pos, "Field " + Quoted(sel.name) + " of type " + Quoted(def->type->ToString()) +
                         " must have a selection of subfields. Did you mean \"" + std::string(sel.name) +
                         " { ... }\"?");
}

}  // namespace olvaris::gqlengine::validation
