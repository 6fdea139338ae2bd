// Variables are defined by the operation, used by it (fragments followed),
// and allowed where they stand.
#include <set>

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

// Walks a literal in step with the type of the place it stands. Each variable is recorded under
// ctx.owner with that type and with whether the place has a default. Where no type is known, null
// is passed down, and such usages are skipped later.
void RecordVariableUsages(ValidationContext& ctx, const ast::Value& v, const TypeRef* type, bool hasDefault) {
  switch (v.kind) {
    case ast::ValueKind::Variable:
      ctx.owner->usages.push_back({v.text, type, hasDefault, v.pos});
      break;
    case ast::ValueKind::List: {
      // Items take the list's inner type after NonNull is removed, so for [Int!]! the items expect
      // Int!. A location that is not a list gives its items no type.
      const TypeRef* item = type ? type->Nullable() : nullptr;
      item = item && item->IsList() ? item->ofType : nullptr;
      for (const auto& e : v.list) RecordVariableUsages(ctx, e, item, false);
      break;
    }
    case ast::ValueKind::Object: {
      const NamedType* nt = type ? type->named : nullptr;
      // Fields get their input field's type and default only when the location is an input object
      // itself, not a list of one.
      bool isObj = type && !type->Nullable()->IsList() && nt->kind == TypeKind::InputObject;
      for (const auto& f : v.fields) {
        const InputValue* def = isObj ? nt->FindInputField(f.name) : nullptr;
        RecordVariableUsages(ctx, f.value, def ? def->type : nullptr, def && def->defaultValue);
      }
      break;
    }
    default:
      break;
  }
}

// Gathers the usages of the operation and of every fragment reachable through spreads. It then
// checks each usage against the operation's own definitions. Finally, it reports each defined
// variable that no usage names.
void CheckVariableUsage(ValidationContext& ctx, const ast::Definition& op, const Owner& owner) {
  std::vector<const VarUsage*> usages;
  for (const auto& u : owner.usages) usages.push_back(&u);
  std::set<std::string_view> seen;
  std::vector<std::string_view> work(owner.spreads.begin(), owner.spreads.end());
  while (!work.empty()) {
    auto n = work.back();
    work.pop_back();
    // seen stops spread cycles and repeated spreads, and fragment names without owners are
    // skipped.
    if (!seen.insert(n).second) continue;
    auto it = ctx.fragmentOwners.find(n);
    if (it == ctx.fragmentOwners.end()) continue;
    for (const auto& u : it->second.usages) usages.push_back(&u);
    for (auto s : it->second.spreads) work.push_back(s);
  }
  std::string opText = op.name.empty() ? "." : " by operation " + Quoted(op.name) + ".";
  std::set<std::string_view> used, reported;
  for (const auto* u : usages) {
    used.insert(u->name);
    const ast::VariableDefinition* def = nullptr;
    // When names repeat, the last definition with the name is the one used.
    for (const auto& v : op.variables)
      if (v.name == u->name) def = &v;
    if (!def) {
      // An undefined name is reported only at its first usage.
      if (reported.insert(u->name).second)
        ctx.Err(u->pos, "Variable \"$" + std::string(u->name) + "\" is not defined" + opText);
      continue;
    }
    auto it = ctx.prepared.variableTypes.find(def);
    // Variables with unresolved types and usages in untyped positions are not compared.
    if (it == ctx.prepared.variableTypes.end() || !u->type) continue;
    const TypeRef* varType = it->second;
    const TypeRef* loc = u->type;
    bool ok;
    // A nullable variable fits a non-null place only when the variable or the location has a
    // non-null default; it is then compared with the inner type. For example, $t: String = "x" in
    // String! compares String with String.
    if (loc->IsNonNull() && !varType->IsNonNull()) {
      bool defaulted = (def->hasDefault && def->defaultValue.kind != ast::ValueKind::Null) || u->locationHasDefault;
      ok = defaulted && IsSubType(varType, loc->ofType);
    } else {
      ok = IsSubType(varType, loc);
    }
    if (!ok)
      ctx.Err(u->pos, "Variable \"$" + std::string(u->name) + "\" of type " + Quoted(varType->ToString()) +
                          " used in position expecting type " + Quoted(loc->ToString()) + ".");
  }
  for (const auto& v : op.variables)
    if (!used.count(v.name))
      ctx.Err(v.pos, "Variable \"$" + std::string(v.name) + "\" is never used" +
                         (op.name.empty() ? std::string(".") : " in operation " + Quoted(op.name) + "."));
}

}  // namespace olvaris::gqlengine::validation
