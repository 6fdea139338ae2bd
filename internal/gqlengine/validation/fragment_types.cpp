// Fragments condition on known composite types that can apply where they
// are spread, and spreads name known fragments.
#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

namespace {

// Two types overlap when some object type can be both. An object's possible set is itself; any
// other type uses its possibleTypes. For example, two distinct object types such as Dog and Human
// never overlap.
bool Overlaps(const NamedType* a, const NamedType* b) {
  if (a == b) return true;
  auto possible = [](const NamedType* t) {
    return t->kind == TypeKind::Object ? std::vector<const NamedType*>{t} : t->possibleTypes;
  };
  for (auto* x : possible(a))
    for (auto* y : possible(b))
      if (x == y) return true;
  return false;
}

}  // namespace

// Returns null for an unknown or non-composite condition, so the fragment body is walked with an
// unknown parent and its fields raise no further errors.
const NamedType* CheckFragmentDefinitionType(ValidationContext& ctx, const ast::Definition& f) {
  const NamedType* t = ctx.schema.FindType(f.typeCondition);
  if (!t)
    ctx.Err(f.pos, "Unknown type " + Quoted(f.typeCondition) + ".");
  else if (!t->IsComposite())
    ctx.Err(f.pos, "Fragment " + Quoted(f.name) + " cannot condition on non composite type " + Quoted(t->name) + ".");
  return t && t->IsComposite() ? t : nullptr;
}

const NamedType* CheckInlineFragmentType(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent) {
  // An inline fragment without a type condition keeps the parent's type.
  if (sel.typeCondition.empty()) return parent;
  const NamedType* t = ctx.schema.FindType(sel.typeCondition);
  if (!t) {
    // For an unknown type, the null t returned below makes the body's fields go unchecked.
    ctx.Err(sel.pos, "Unknown type " + Quoted(sel.typeCondition) + ".");
  } else if (!t->IsComposite()) {
    ctx.Err(sel.pos, "Fragment cannot condition on non composite type " + Quoted(t->name) + ".");
    return nullptr;
  } else if (parent && !Overlaps(parent, t)) {
    ctx.Err(sel.pos, "Fragment cannot be spread here as objects of type " + Quoted(parent->name) +
                         " can never be of type " + Quoted(t->name) + ".");
  }
  return t;
}

// Checks that the spread names a known fragment and that the fragment's type can apply to the
// parent. An unknown or non-composite condition is skipped here, because the fragment's definition
// check already reports it.
void CheckFragmentSpread(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent) {
  auto it = ctx.prepared.fragments.find(sel.name);
  if (it == ctx.prepared.fragments.end()) {
    ctx.Err(sel.pos, "Unknown fragment " + Quoted(sel.name) + ".");
    return;
  }
  const NamedType* t = ctx.schema.FindType(it->second->typeCondition);
  if (parent && t && t->IsComposite() && !Overlaps(parent, t))
    ctx.Err(sel.pos, "Fragment " + Quoted(sel.name) + " cannot be spread here as objects of type " +
                         Quoted(parent->name) + " can never be of type " + Quoted(t->name) + ".");
}

}  // namespace olvaris::gqlengine::validation
