// Executable definitions, unique operation and fragment names, a lone
// anonymous operation, and a root type for each operation.
#include <set>

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

// Fills prepared.operations with every operation in document order, keeping those with repeated
// names. It fills prepared.fragments and fragmentOrder with the first fragment of each name. It
// reports repeated names, definitions that are not executable, and anonymous operations that share
// the document.
void CheckDefinitions(ValidationContext& ctx) {
  auto& pd = ctx.prepared;
  std::set<std::string_view> opNames;
  std::size_t anonymous = 0;
  for (const auto& d : ctx.doc.definitions) {
    if (d.kind == ast::DefinitionKind::Operation) {
      pd.operations.push_back(&d);
      if (d.name.empty())
        ++anonymous;
      else if (!opNames.insert(d.name).second)
        ctx.Err(d.pos, "There can be only one operation named " + Quoted(d.name) + ".");
    } else if (d.kind == ast::DefinitionKind::Fragment) {
      // A repeated fragment name is reported, and that later definition is neither stored nor
      // walked. All its spreads and rules go unchecked.
      if (pd.fragments.count(d.name)) {
        ctx.Err(d.pos, "There can be only one fragment named " + Quoted(d.name) + ".");
        continue;
      }
      pd.fragments[d.name] = &d;
      ctx.fragmentOrder.push_back(&d);
    } else {
      // An unnamed definition of another kind is taken to be a schema definition.
      ctx.Err(d.pos, d.name.empty() ? std::string("The schema definition is not executable.")
                                    : "The " + Quoted(d.name) + " definition is not executable.");
    }
  }
  // Each anonymous operation is reported once another operation exists. For example, "{ a } query
  // B { a }" gives one error, at the anonymous operation.
  if (anonymous && pd.operations.size() > 1)
    for (const auto* op : pd.operations)
      if (op->name.empty()) ctx.Err(op->pos, "This anonymous operation must be the only defined operation.");
}

const NamedType* CheckRootType(ValidationContext& ctx, const ast::Definition& op) {
  // A null root, reported here, makes the caller walk the operation's selections with an unknown
  // parent.
  const NamedType* root = ctx.schema.RootType(op.operation);
  if (!root)
    ctx.Err(op.pos,
            "Schema is not configured to execute " + std::string(ast::OperationTypeName(op.operation)) + " operation.");
  return root;
}

}  // namespace olvaris::gqlengine::validation
