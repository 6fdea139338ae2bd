#pragma once
// What the validation rules share while they check one document: the
// schema, the document, the errors so far and the variable usages and
// fragment spreads gathered by the walk (by operation and by fragment).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gqlengine/validate.h"

namespace olvaris::gqlengine::validation {

struct VarUsage {
  std::string_view name;
  const TypeRef* type;  // expected at the position; null when unknown
  bool locationHasDefault;
  ast::Pos pos;
};

// What one operation or fragment uses directly.
struct Owner {
  std::vector<VarUsage> usages;
  std::vector<std::string_view> spreads;
};

// Thrown by Err at the error limit; Validate turns it into the last error.
struct TooManyErrors {};

struct ValidationContext {
  ValidationContext(const Schema& s, const ast::Document& d, const ValidationOptions& o, PreparedDocument& pd)
      : schema(s), doc(d), opts(o), prepared(pd) {}

  // Stops at the error limit, as a client gains nothing from more and each
  // costs a location.
  void Err(ast::Pos pos, std::string msg);
  // Reports once and ends the checks that walk with fragments expanded.
  void Stop(ast::Pos pos, std::string msg);

  const Schema& schema;
  const ast::Document& doc;
  const ValidationOptions& opts;
  PreparedDocument& prepared;
  ErrorList errors;
  std::vector<const ast::Definition*> fragmentOrder;  // unique fragments, as written
  std::map<std::string_view, Owner> fragmentOwners;
  std::vector<Owner> operationOwners;  // by index in prepared.operations
  Owner* owner = nullptr;              // the definition being walked
  bool hasCycle = false;
  bool stopped = false;
};

std::string Quoted(std::string_view s);

// Checks every rule of rules.h, in their order.
void Run(ValidationContext& ctx);

// Walks a selection set, calling the selection rules at each node; parent is
// null where the type is unknown (an error already said so).
void Walk(ValidationContext& ctx, const ast::SelectionSet& ss, const NamedType* parent);

}  // namespace olvaris::gqlengine::validation
