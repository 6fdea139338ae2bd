// Directives are known, used where they are allowed, at most once unless
// repeatable, with valid arguments.
#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

// Checks one directive list against the location that holds it. Each directive must be defined,
// allowed at this location, and not repeated unless its definition is repeatable. Its arguments
// are then checked against the definition's.
void CheckDirectives(ValidationContext& ctx, const std::vector<ast::Directive>& ds, DirectiveLocation where) {
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const auto& d = ds[i];
    const DirectiveDef* def = ctx.schema.FindDirective(d.name);
    if (!def) {
      ctx.Err(d.pos, "Unknown directive \"@" + std::string(d.name) + "\".");
      // An unknown directive still has its arguments walked with null defs. That records their
      // variables without unknown or required errors.
      CheckArguments(ctx, d.arguments, nullptr, d.pos, {}, {});
      continue;
    }
    if (!def->AllowedAt(where))
      ctx.Err(d.pos,
              "Directive \"@" + def->name + "\" may not be used on " + std::string(DirectiveLocationName(where)) + ".");
    // The scan looks only at earlier directives, so the first use is accepted and each later
    // repeat is reported once.
    if (!def->repeatable)
      for (std::size_t j = 0; j < i; ++j)
        if (ds[j].name == d.name) {
          ctx.Err(d.pos, "The directive \"@" + def->name + "\" can only be used once at this location.");
          break;
        }
    // Arguments are checked even for a misplaced or repeated directive, so those variables are
    // still recorded.
    CheckArguments(ctx, d.arguments, &def->args, d.pos, "directive \"@" + def->name + "\"",
                   "Directive \"@" + def->name + "\"");
  }
}

}  // namespace olvaris::gqlengine::validation
