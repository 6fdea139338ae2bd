/*
 * Drives the validation of one document. Run first collects the operations and fragments. It then
 * walks each fragment body and each operation's selections, calling the selection rules at every
 * node and recording spreads and variable usages on the current owner. Last come the checks that
 * need the whole document. Err appends a located error tagged with the validation code and throws
 * at the error limit. Stop reports once and sets the flag that halts the checks that expand
 * fragments. A null parent type is passed down wherever a type is unknown, so the rules below it
 * skip lookups rather than report again.
 */
#include "internal/gqlengine/validation/context.h"

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

std::string Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('"');
  q.append(s);
  q.push_back('"');
  return q;
}

void ValidationContext::Err(ast::Pos pos, std::string msg) {
  // A maxErrors of zero means no limit. With a limit of 100, errors 1 through 100 are stored, and
  // the 101st call throws before anything is added.
  if (opts.maxErrors && errors.size() >= opts.maxErrors) throw TooManyErrors{};
  GqlError e(std::move(msg));
  e.locations.push_back(doc.LocationOf(pos));
  e.extensions = Json{{"code", "GRAPHQL_VALIDATION_FAILED"}};
  errors.push_back(std::move(e));
}

void ValidationContext::Stop(ast::Pos pos, std::string msg) {
  // Only the first Stop adds an error. Later calls only keep the flag set.
  if (!stopped) Err(pos, std::move(msg));
  stopped = true;
}

namespace {

void WalkField(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent) {
  const Field* def = CheckFieldOnType(ctx, sel, parent);
  // When the field is unknown, the arguments are still walked for their variables, with null defs
  // and empty message texts.
  CheckArguments(ctx, sel.arguments, def ? &def->args : nullptr, sel.pos,
                 def ? "field \"" + parent->name + "." + def->name + "\"" : std::string(),
                 def ? "Field " + Quoted(sel.name) : std::string());
  CheckDirectives(ctx, sel.directives, DirectiveLocation::FIELD);
  CheckLeafSelection(ctx, sel, def);
  const NamedType* t = def ? def->type->named : nullptr;
  // The child set is walked with a null parent when the field is unknown or its type is not
  // composite. The leaf check above has already reported a selection on a leaf.
  if (sel.selectionSet.present) Walk(ctx, sel.selectionSet, t && t->IsComposite() ? t : nullptr);
}

void WalkOperation(ValidationContext& ctx, const ast::Definition& op, Owner& owner) {
  // Setting the owner first makes the spreads and variable usages found below land on this
  // operation.
  ctx.owner = &owner;
  // The array is indexed by int(op.operation), so its order must match the enum: query, mutation,
  // subscription.
  static const DirectiveLocation locs[] = {DirectiveLocation::QUERY, DirectiveLocation::MUTATION,
                                           DirectiveLocation::SUBSCRIPTION};
  CheckVariableDefinitions(ctx, op);
  CheckDirectives(ctx, op.directives, locs[int(op.operation)]);
  const NamedType* root = CheckRootType(ctx, op);
  // Subscription roots are checked only when the schema has a subscription root; otherwise
  // CheckRootType has already reported.
  if (root && op.operation == ast::OperationType::Subscription) CheckSubscriptionRoot(ctx, op);
  Walk(ctx, op.selectionSet, root);
}

}  // namespace

void Walk(ValidationContext& ctx, const ast::SelectionSet& ss, const NamedType* parent) {
  for (const auto& sel : ss.selections) {
    switch (sel.kind) {
      case ast::Selection::Field:
        WalkField(ctx, sel, parent);
        break;
      case ast::Selection::InlineFragment: {
        const NamedType* t = CheckInlineFragmentType(ctx, sel, parent);
        CheckDirectives(ctx, sel.directives, DirectiveLocation::INLINE_FRAGMENT);
        Walk(ctx, sel.selectionSet, t);
        break;
      }
      case ast::Selection::FragmentSpread:
        // The spread is recorded even when the fragment is unknown. The use and cycle checks skip
        // names that have no definition.
        ctx.owner->spreads.push_back(sel.name);
        CheckDirectives(ctx, sel.directives, DirectiveLocation::FRAGMENT_SPREAD);
        CheckFragmentSpread(ctx, sel, parent);
        break;
    }
  }
}

void Run(ValidationContext& ctx) {
  // This must run first: it fills prepared.operations, prepared.fragments and fragmentOrder, which
  // every loop below reads.
  CheckDefinitions(ctx);
  for (const auto* f : ctx.fragmentOrder) {
    // Each unique fragment gets its own owner, keyed by name. The use and variable checks later
    // follow spreads through these owners.
    ctx.owner = &ctx.fragmentOwners[f->name];
    const NamedType* t = CheckFragmentDefinitionType(ctx, *f);
    CheckDirectives(ctx, f->directives, DirectiveLocation::FRAGMENT_DEFINITION);
    Walk(ctx, f->selectionSet, t);
  }
  const auto& ops = ctx.prepared.operations;
  // The vector is sized once before the walk, so the owner pointer handed to each operation stays
  // valid.
  ctx.operationOwners.resize(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) WalkOperation(ctx, *ops[i], ctx.operationOwners[i]);
  // CheckFragmentUse runs after every fragment and operation has been walked, because it needs all
  // their spreads. It also sets hasCycle.
  CheckFragmentUse(ctx);
  for (std::size_t i = 0; i < ops.size(); ++i) CheckVariableUsage(ctx, *ops[i], ctx.operationOwners[i]);
  // The overlap check expands spreads level by level, so it runs only when no fragment cycle was
  // found.
  if (!ctx.hasCycle)
    for (const auto* op : ops) CheckOverlappingFields(ctx, *op);
}

}  // namespace olvaris::gqlengine::validation
