#pragma once
// Input values: checking literals of a document against input types,
// coercing literals and JSON variable values to their coerced JSON form.
// Coerced values are JSON: enums as their name, ID as text, input objects
// as objects in declaration order with defaults filled in.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/gqlengine/schema.h"

namespace olvaris::gqlengine {

// An error message when the literal cannot be a value of `type`; variables
// are accepted anywhere (their types are checked separately).
std::optional<std::string> CheckLiteral(const ast::Value& v, const TypeRef* type);

// The coerced value of a valid literal; variables are looked up in `vars`
// (an object; may be null). Missing: the whole value is a variable that has
// no value (the argument or field is then left out). Invalid: a variable's
// null (or a missing variable) stands where the type allows no null.
enum class Coerced : std::uint8_t { Value, Missing, Invalid };
Coerced CoerceLiteral(const ast::Value& v, const TypeRef* type, const Json* vars, Json& out);

// A literal as plain JSON, without a type (for custom scalars).
Json LiteralToJson(const ast::Value& v, const Json* vars);

// Whether arrays and objects nest deeper than `limit` (checked without
// recursion, so any value may be given).
bool NestedDeeperThan(const Json& v, int limit);

// Coerces a JSON input value (a variable's value) to `type`. On failure
// returns the reason and sets errorPath to where below the value it failed.
std::optional<std::string> CoerceInputValue(const Json& in, const TypeRef* type, Json& out, Path& errorPath);

}  // namespace olvaris::gqlengine
