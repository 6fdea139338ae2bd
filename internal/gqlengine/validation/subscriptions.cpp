// The top of a subscription selects no introspection field. How many
// streams it selects is the executor's check ("must subscribe to exactly one
// stream"), so that @skip and @include count too.
#include <set>

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

void CheckSubscriptionRoot(ValidationContext& ctx, const ast::Definition& op) {
  std::vector<const ast::Selection*> fields;
  std::set<std::string_view> keys, visited;
  std::vector<std::pair<const ast::SelectionSet*, std::size_t>> stack{{&op.selectionSet, 0}};
  while (!stack.empty()) {
    auto& [ss, next] = stack.back();
    if (next == ss->selections.size()) {
      stack.pop_back();
      continue;
    }
    const ast::Selection& sel = ss->selections[next++];
    if (sel.kind == ast::Selection::Field) {
      if (keys.insert(sel.ResponseKey()).second) fields.push_back(&sel);
    } else if (sel.kind == ast::Selection::InlineFragment) {
      stack.emplace_back(&sel.selectionSet, 0);
    } else if (visited.insert(sel.name).second) {
      auto it = ctx.prepared.fragments.find(sel.name);
      if (it != ctx.prepared.fragments.end()) stack.emplace_back(&it->second->selectionSet, 0);
    }
  }
  std::string who = op.name.empty() ? "Anonymous Subscription" : "Subscription " + Quoted(op.name);
  for (const auto* f : fields)
    if (f->name.substr(0, 2) == "__") ctx.Err(f->pos, who + " must not select an introspection top level field.");
}

}  // namespace olvaris::gqlengine::validation
