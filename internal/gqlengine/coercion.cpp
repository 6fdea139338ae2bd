// Coercion of a request's values: the variables by the operation's
// definitions, and each collected field's arguments; the literal and JSON
// value rules they apply are in values.cpp.
#include "internal/gqlengine/execution.h"
#include "internal/gqlengine/json_writer.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine {

// Each argument the field's definition declares is resolved in turn; the result goes into cf.args,
// and only the first failure is kept in cf.argumentError before returning.
void CoerceArguments(const ast::Document& doc, const Json& variables, CollectedField& cf) {
  // Arguments are read from the first of the merged nodes only.
  const auto& given = cf.nodes.front()->arguments;
  for (const auto& def : cf.def->args) {
    const ast::Argument* a = nullptr;
    // There is no break, so if a name repeats, the last match wins.
    for (const auto& x : given)
      if (x.name == def.name) a = &x;
    // The error points at the argument's value, or at the field itself when the argument is
    // absent.
    auto fail = [&](std::string message) {
      GqlError e(std::move(message));
      e.locations.push_back(doc.LocationOf(a ? a->value.pos : cf.nodes.front()->pos));
      cf.argumentError = std::move(e);
    };
    // The type is wrapped in quotes for the messages, so String! is shown as "String!".
    std::string type = def.type->ToString();
    type.insert(type.begin(), '"');
    type.push_back('"');
    // A variable with no runtime value behaves like an absent argument, except that a required
    // type without a default is an error. A nullable type without a default leaves the key out of
    // cf.args.
    if (a && a->value.kind == ast::ValueKind::Variable && !variables.contains(a->value.text)) {
      if (def.defaultValue)
        cf.args[def.name] = def.defaultJson;
      else if (def.type->IsNonNull())
        fail("Argument \"" + def.name + "\" of required type " + type + " was provided the variable \"$" +
             a->value.text + "\" which was not provided a runtime value.");
      if (cf.argumentError) return;
      continue;
    }
    if (!a) {
      if (def.defaultValue) cf.args[def.name] = def.defaultJson;
      continue;
    }
    // The lookup with at() cannot throw here, because missing variables were handled above.
    const bool isNull = a->value.kind == ast::ValueKind::Null ||
                        (a->value.kind == ast::ValueKind::Variable && variables.at(a->value.text).is_null());
    if (isNull && def.type->IsNonNull()) {
      fail("Argument \"" + def.name + "\" of non-null type " + type + " must not be null.");
      return;
    }
    Json v;
    // If CoerceLiteral reports Missing, the argument's default is used when there is one;
    // otherwise the key stays absent.
    switch (CoerceLiteral(a->value, def.type, &variables, v)) {
      case Coerced::Value:
        cf.args[def.name] = std::move(v);
        break;
      case Coerced::Missing:
        if (def.defaultValue) cf.args[def.name] = def.defaultJson;
        break;
      case Coerced::Invalid:
        fail("Argument \"" + def.name + "\" has invalid value " + ast::Print(a->value) + ".");
        return;
    }
  }
}

// Unlike the argument coercion, errors pile up across all variables, and out keeps whichever
// variables did coerce.
ErrorList CoerceVariables(const PreparedDocument& doc, const ast::Definition& op, const Json& input, Json& out,
                          int maxDepth) {
  ErrorList errs;
  out = Json::object();
  // A null input counts as no variables at all; any other non-object rejects the whole request.
  if (!input.is_null() && !input.is_object()) return {GqlError("Variables must be provided as an object.")};
  for (const auto& v : op.variables) {
    auto tIt = doc.variableTypes.find(&v);
    // A variable with no resolved type is skipped without an error.
    if (tIt == doc.variableTypes.end()) continue;
    const TypeRef* type = tIt->second;
    std::string name(v.name);
    auto fail = [&](std::string msg) {
      GqlError e(std::move(msg));
      e.locations.push_back(doc.doc->LocationOf(v.pos));
      errs.push_back(std::move(e));
    };
    const Json* given = nullptr;
    if (input.is_object()) {
      auto it = input.find(name);
      if (it != input.end()) given = &*it;
    }
    if (!given) {
      if (v.hasDefault) {
        Json d;
        // Validation checked the default against its type, and a default holds no variables.
        (void)CoerceLiteral(v.defaultValue, type, nullptr, d);
        out[name] = std::move(d);
      } else if (type->IsNonNull()) {
        fail("Variable \"$" + name + "\" of required type \"" + type->ToString() + "\" was not provided.");
      }
      continue;
    }
    // An explicit null for a nullable type goes on to CoerceInputValue.
    if (given->is_null() && type->IsNonNull()) {
      fail("Variable \"$" + name + "\" of non-null type \"" + type->ToString() + "\" must not be null.");
      continue;
    }
    // Values come from clients: bounded in depth before anything walks them,
    // and shown in messages only as an excerpt.
    if (NestedDeeperThan(*given, maxDepth)) {
      std::string text;
      AppendJsonExcerpt(text, *given);
      fail("Variable \"$" + name + "\" got invalid value " + text + "; it nests deeper than the limit of " +
           std::to_string(maxDepth) + " levels.");
      continue;
    }
    Json coerced;
    Path where;
    if (auto err = CoerceInputValue(*given, type, coerced, where)) {
      std::string text;
      AppendJsonExcerpt(text, *given);
      std::string at;
      // The path starts with the variable's name, followed by the steps that CoerceInputValue
      // recorded in where.
      if (!where.empty()) {
        Path full{name};
        full.insert(full.end(), where.begin(), where.end());
        at = " at \"" + PathString(full) + "\"";
      }
      fail("Variable \"$" + name + "\" got invalid value " + text + at + "; " + *err);
      continue;
    }
    out[name] = std::move(coerced);
  }
  return errs;
}

}  // namespace olvaris::gqlengine
