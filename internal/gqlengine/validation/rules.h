#pragma once
// The validation rules, in the order Run (context.cpp) applies them; one
// file each, with its table test beside it. Document rules run once; the
// walk calls the selection rules at each node it visits.
#include "internal/gqlengine/validation/context.h"

namespace olvaris::gqlengine::validation {

// definitions.cpp: executable definitions only, unique operation and
// fragment names, a lone anonymous operation; fills prepared.operations,
// prepared.fragments and fragmentOrder.
void CheckDefinitions(ValidationContext& ctx);
// definitions.cpp: the schema has a root type for the operation; null if not.
const NamedType* CheckRootType(ValidationContext& ctx, const ast::Definition& op);

// variable_definitions.cpp: unique variable names of known input types, valid
// defaults; fills prepared.variableTypes.
void CheckVariableDefinitions(ValidationContext& ctx, const ast::Definition& op);

// subscriptions.cpp: no introspection field at the top of a subscription.
void CheckSubscriptionRoot(ValidationContext& ctx, const ast::Definition& op);

// fields.cpp: the field exists on its parent type (its definition, or null).
const Field* CheckFieldOnType(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent);
// fields.cpp: leaves have no selection, composite fields have one.
void CheckLeafSelection(ValidationContext& ctx, const ast::Selection& sel, const Field* def);

// fragment_types.cpp: fragments condition on known composite types that can
// apply where they are spread; spreads name known fragments. The type
// conditions return the type to walk with (null when unusable).
const NamedType* CheckFragmentDefinitionType(ValidationContext& ctx, const ast::Definition& fragment);
const NamedType* CheckInlineFragmentType(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent);
void CheckFragmentSpread(ValidationContext& ctx, const ast::Selection& sel, const NamedType* parent);

// arguments.cpp: known, unique, valid and required arguments of a field (defs
// given) or directive; `where` names the owner for unknown-argument messages,
// `requiredWho` for missing ones.
void CheckArguments(ValidationContext& ctx, const std::vector<ast::Argument>& args, const std::vector<InputValue>* defs,
                    ast::Pos pos, const std::string& where, const std::string& requiredWho);

// directives.cpp: known directives, at allowed locations, unique unless
// repeatable, with their arguments.
void CheckDirectives(ValidationContext& ctx, const std::vector<ast::Directive>& ds, DirectiveLocation where);

// fragment_use.cpp: every fragment used, none spread within itself.
void CheckFragmentUse(ValidationContext& ctx);

// variable_usage.cpp: records the variables in a value for the current owner
// (during the walk), then checks per operation, fragments followed, that each
// is defined, used, and allowed where it stands.
void RecordVariableUsages(ValidationContext& ctx, const ast::Value& v, const TypeRef* type, bool hasDefault);
void CheckVariableUsage(ValidationContext& ctx, const ast::Definition& op, const Owner& owner);

// overlapping_fields.cpp: fields under one response key can merge; bounds the
// nesting depth and the field visits with fragments expanded.
void CheckOverlappingFields(ValidationContext& ctx, const ast::Definition& op);

}  // namespace olvaris::gqlengine::validation
