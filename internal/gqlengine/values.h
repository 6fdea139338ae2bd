#pragma once
// Input values: checking literals of a document against input types,
// coercing literals and JSON variable values to their coerced JSON form.
// Coerced values are JSON: enums as their name, ID as text, input objects
// as objects in declaration order with defaults filled in.
#include <optional>
#include <string>

#include "internal/gqlengine/schema.h"

namespace olvaris::gqlengine {

// An error message when the literal cannot be a value of `type`; variables
// are accepted anywhere (their types are checked separately).
std::optional<std::string> CheckLiteral(const ast::Value& v, const TypeRef* type);

// The coerced value of a valid literal; variables are looked up in `vars`
// (an object; may be null). Returns false when the whole value is a variable
// that has no value (the argument or field is then left out).
bool CoerceLiteral(const ast::Value& v, const TypeRef* type, const Json* vars, Json& out);

// A literal as plain JSON, without a type (for custom scalars).
Json LiteralToJson(const ast::Value& v, const Json* vars);

// Coerces a JSON input value (a variable's value) to `type`. On failure
// returns the reason and sets errorPath to where below the value it failed.
std::optional<std::string> CoerceInputValue(const Json& in, const TypeRef* type, Json& out, Path& errorPath);

}  // namespace olvaris::gqlengine
