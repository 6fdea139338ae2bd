// Unique variable names of known input types, with valid defaults.
#include <set>

#include "internal/gqlengine/validation/rules.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine::validation {

namespace {

// Resolves a parsed type by recursing to its named type and then wrapping it outward; each wrapper
// is appended to prepared.refs. For [Int!], NonNull over Int is built first, then List over that,
// and both have named pointing at Int. An unknown name is reported once, and every wrapper above
// it returns null.
const TypeRef* ResolveType(ValidationContext& ctx, const ast::Type& t) {
  switch (t.kind) {
    case ast::Type::Named: {
      const NamedType* n = ctx.schema.FindType(t.name);
      if (!n) {
        ctx.Err(t.pos, "Unknown type " + Quoted(t.name) + ".");
        return nullptr;
      }
      return &n->ref;
    }
    default: {
      const TypeRef* of = ResolveType(ctx, *t.of);
      if (!of) return nullptr;
      auto& r = ctx.prepared.refs.emplace_back();
      r.kind = t.kind == ast::Type::List ? TypeKind::List : TypeKind::NonNull;
      r.named = of->named;
      r.ofType = of;
      return &r;
    }
  }
}

}  // namespace

void CheckVariableDefinitions(ValidationContext& ctx, const ast::Definition& op) {
  std::set<std::string_view> names;
  for (const auto& v : op.variables) {
    // A duplicate is reported but still resolved and checked, so its type errors show too.
    if (!names.insert(v.name).second)
      ctx.Err(v.pos, "There can be only one variable named \"$" + std::string(v.name) + "\".");
    const TypeRef* t = ResolveType(ctx, v.type);
    // The named type is what gets tested, so [Dog!] fails just as Dog does.
    if (t && !t->named->IsInput())
      ctx.Err(v.pos,
              "Variable \"$" + std::string(v.name) + "\" cannot be non-input type " + Quoted(t->ToString()) + ".");
    else if (t) {
      // Only usable types are recorded; CheckVariableUsage skips variables that are absent from
      // this map.
      ctx.prepared.variableTypes[&v] = t;
      if (v.hasDefault)
        if (auto err = CheckLiteral(v.defaultValue, t)) ctx.Err(v.defaultValue.pos, *err);
    }
    CheckDirectives(ctx, v.directives, DirectiveLocation::VARIABLE_DEFINITION);
  }
}

}  // namespace olvaris::gqlengine::validation
