// Arguments are known, unique, of valid values, and given where required.
#include <unordered_set>

#include "internal/gqlengine/validation/rules.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine::validation {

// Checks one argument list of a field or directive. It reports repeated names, and also unknown
// names, literals that do not fit the declared type, and required arguments that are missing. It
// records every variable the values use on the current owner. A null defs means the owner itself
// is unknown and was already reported, so only the repeat check and usage recording run. The
// strings where and requiredWho only complete the messages.
void CheckArguments(ValidationContext& ctx, const std::vector<ast::Argument>& args, const std::vector<InputValue>* defs,
                    ast::Pos pos, const std::string& where, const std::string& requiredWho) {
  // Few arguments are compared pairwise; many (a hostile document) by hash.
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    bool repeated = false;
    // With at most 8 arguments, the pairwise scan costs at most 28 comparisons. The hash set is
    // filled only above that size. Either way, the second and each later copy of a name is
    // reported, but the first is not.
    if (args.size() <= 8) {
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = args[j].name == a.name;
    } else {
      repeated = !names.insert(a.name).second;
    }
    if (repeated) ctx.Err(a.pos, "There can be only one argument named " + Quoted(a.name) + ".");
    const InputValue* def = nullptr;
    if (defs)
      for (const auto& d : *defs)
        if (d.name == a.name) def = &d;
    if (defs && !def) ctx.Err(a.pos, "Unknown argument " + Quoted(a.name) + " on " + where + ".");
    if (def) {
      if (auto err = CheckLiteral(a.value, def->type)) ctx.Err(a.value.pos, *err);
      // Whether the argument has a default is passed along so the variable rule can judge a
      // nullable variable used at this position.
      RecordVariableUsages(ctx, a.value, def->type, def->defaultValue != nullptr);
    } else {
      // An unknown argument still records its variables with a null expected type, so those
      // variables count as used but are not type-checked.
      RecordVariableUsages(ctx, a.value, nullptr, false);
    }
  }
  if (!defs) return;
  for (const auto& d : *defs) {
    // Only non-null arguments without a default are required.
    if (!d.type->IsNonNull() || d.defaultValue) continue;
    bool given = false;
    for (const auto& a : args) given |= a.name == d.name;
    // A missing argument is reported at the field or directive, since no argument node exists to
    // point at.
    if (!given)
      ctx.Err(pos, requiredWho + " argument " + Quoted(d.name) + " of type " + Quoted(d.type->ToString()) +
                       " is required, but it was not provided.");
  }
}

}  // namespace olvaris::gqlengine::validation
