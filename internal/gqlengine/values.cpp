/*
 * Validates and converts GraphQL input values in two forms: value literals from a parsed document,
 * and JSON values supplied from outside. CheckLiteral tests a literal against a type and returns
 * the first error message. CoerceLiteral turns a literal into JSON, reading variables from a JSON
 * object, and reports Value, Missing or Invalid. LiteralToJson converts a literal with no type at
 * all. CoerceInputValue coerces outside JSON to a type and keeps a path to the failing item, and
 * NestedDeeperThan measures JSON nesting. The typed functions peel NonNull and List wrappers
 * before switching on the named type's kind.
 */
#include "internal/gqlengine/values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "internal/gqlengine/json_writer.h"

namespace olvaris::gqlengine {

namespace {

using ast::ValueKind;

// Succeeds only when the whole text is a decimal int64. "3000000000" parses, while "1e3" stops at
// e and fails, as does text beyond int64.
bool ParseInt64(std::string_view s, std::int64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// strtod reads the leading number and gives 0 when there is none. Overflow gives infinity, which
// the Float checks reject.
double ParseDouble(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::string Expected(const TypeRef* t, const ast::Value& v) {
  // The literal is printed back in GraphQL syntax, so a string shows quoted: found "x".
  return "Expected value of type \"" + t->ToString() + "\", found " + ast::Print(v) + ".";
}

// A value from outside in a message: a bounded excerpt, never all of it.
std::string JsonText(const Json& v) {
  std::string s;
  AppendJsonExcerpt(s, v);
  return s;
}

// The first input field name given twice in an object literal, if any.
const std::string_view* DuplicateField(const ast::Value& v) {
  const auto& f = v.fields;
  // Sixteen or fewer fields use a pairwise scan with no allocation. Longer literals use a hash
  // set, which keeps them linear. Both return the later of the two names.
  if (f.size() <= 16) {
    for (std::size_t i = 1; i < f.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (f[j].name == f[i].name) return &f[i].name;
    return nullptr;
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& x : f)
    if (!seen.insert(x.name).second) return &x.name;
  return nullptr;
}

std::string DuplicateMessage(std::string_view name) {
  return "There can be only one input field named \"" + std::string(name) + "\".";
}

// Object literals anywhere in a value name each field once, also inside
// the value of a custom scalar, which takes any literal otherwise.
std::optional<std::string> UniqueInputFields(const ast::Value& v) {
  if (v.kind == ValueKind::List) {
    for (const auto& e : v.list)
      if (auto err = UniqueInputFields(e)) return err;
  } else if (v.kind == ValueKind::Object) {
    // Duplicates at this level are reported before any inside nested values.
    if (const auto* d = DuplicateField(v)) return DuplicateMessage(*d);
    for (const auto& f : v.fields)
      if (auto err = UniqueInputFields(f.value)) return err;
  }
  return std::nullopt;
}

}  // namespace

// Returns nullopt when the literal fits. Variables pass at any depth, and null fails only directly
// under NonNull.
std::optional<std::string> CheckLiteral(const ast::Value& v, const TypeRef* type) {
  if (v.kind == ValueKind::Variable) return std::nullopt;
  if (type->IsNonNull()) {
    if (v.kind == ValueKind::Null) return Expected(type, v);
    return CheckLiteral(v, type->ofType);
  }
  if (v.kind == ValueKind::Null) return std::nullopt;
  if (type->IsList()) {
    // A lone value is checked as one item of the list, so 1 fits [Int].
    if (v.kind != ValueKind::List) return CheckLiteral(v, type->ofType);
    for (const auto& e : v.list)
      if (auto err = CheckLiteral(e, type->ofType)) return err;
    return std::nullopt;
  }
  const NamedType* nt = type->named;
  switch (nt->kind) {
    case TypeKind::InputObject: {
      if (v.kind != ValueKind::Object) return Expected(type, v);
      // Checks run in order: duplicates, then unknown names with each value, then required fields,
      // then oneOf's single non-null key.
      if (const auto* d = DuplicateField(v)) return DuplicateMessage(*d);
      for (const auto& f : v.fields) {
        const InputValue* def = nt->FindInputField(f.name);
        if (!def) return "Field \"" + std::string(f.name) + "\" is not defined by type \"" + nt->name + "\".";
        if (auto err = CheckLiteral(f.value, def->type)) return err;
      }
      for (const auto& def : nt->inputFields) {
        // Only non-null fields without a default are required. Each one is looked for by scanning
        // the given fields.
        if (!def.type->IsNonNull() || def.defaultValue) continue;
        bool given = false;
        for (const auto& f : v.fields) given |= f.name == def.name;
        if (!given)
          return "Field \"" + nt->name + "." + def.name + "\" of required type \"" + def.type->ToString() +
                 "\" was not provided.";
      }
      if (nt->oneOf) {
        if (v.fields.size() != 1) return "OneOf Input Object \"" + nt->name + "\" must specify exactly one key.";
        if (v.fields[0].value.kind == ValueKind::Null)
          return "Field \"" + nt->name + "." + std::string(v.fields[0].name) + "\" must be non-null.";
      }
      return std::nullopt;
    }
    case TypeKind::Enum:
      if (v.kind != ValueKind::Enum) return Expected(type, v);
      if (!nt->FindEnumValue(v.text)) return "Value \"" + v.text + "\" does not exist in \"" + nt->name + "\" enum.";
      return std::nullopt;
    case TypeKind::Scalar:
      if (!nt->builtIn) return UniqueInputFields(v);  // custom scalars take any literal
      if (nt->name == "Int") {
        if (v.kind != ValueKind::Int) return Expected(type, v);
        std::int64_t n;
        // 2147483647 passes and 2147483648 fails; so does text that does not parse as int64.
        if (!ParseInt64(v.text, n) || n < std::numeric_limits<std::int32_t>::min() ||
            n > std::numeric_limits<std::int32_t>::max())
          return "Int cannot represent non 32-bit signed integer value: " + v.text;
        return std::nullopt;
      }
      if (nt->name == "Float") {
        // Float also takes Int literals. Text whose value overflows to infinity, such as 1e400,
        // fails.
        if (v.kind != ValueKind::Int && v.kind != ValueKind::Float) return Expected(type, v);
        if (!std::isfinite(ParseDouble(v.text))) return "Float cannot represent non numeric value: " + v.text;
        return std::nullopt;
      }
      if (nt->name == "String") return v.kind == ValueKind::String ? std::nullopt : std::optional(Expected(type, v));
      if (nt->name == "Boolean") return v.kind == ValueKind::Boolean ? std::nullopt : std::optional(Expected(type, v));
      if (nt->name == "ID")
        return v.kind == ValueKind::String || v.kind == ValueKind::Int ? std::nullopt
                                                                       : std::optional(Expected(type, v));
      // Other built-in scalars take any literal.
      return std::nullopt;
    default:
      // Any other kind fails with the generic message.
      return Expected(type, v);
  }
}

// Converts with no type. A variable becomes its value from vars, or null when vars is absent, is
// not an object or lacks the name. Int text beyond int64 falls back to a double.
Json LiteralToJson(const ast::Value& v, const Json* vars) {
  switch (v.kind) {
    case ValueKind::Variable:
      if (vars && vars->is_object()) {
        auto it = vars->find(v.text);
        if (it != vars->end()) return *it;
      }
      return nullptr;
    case ValueKind::Int: {
      std::int64_t n;
      if (ParseInt64(v.text, n)) return n;
      return ParseDouble(v.text);
    }
    case ValueKind::Float:
      return ParseDouble(v.text);
    case ValueKind::String:
    case ValueKind::Enum:
      return v.text;
    case ValueKind::Boolean:
      return v.boolean;
    case ValueKind::Null:
      return nullptr;
    case ValueKind::List: {
      Json a = Json::array();
      for (const auto& e : v.list) a.push_back(LiteralToJson(e, vars));
      return a;
    }
    case ValueKind::Object: {
      // Field names are unique in a valid document; appending directly
      // keeps this linear in their number.
      Json o = Json::object();
      // Appending to the underlying container skips the per-key search, and member order follows
      // the literal.
      auto& members = static_cast<Json::object_t::Container&>(o.get_ref<Json::object_t&>());
      members.reserve(v.fields.size());
      for (const auto& f : v.fields) members.emplace_back(std::string(f.name), LiteralToJson(f.value, vars));
      return o;
    }
  }
  return nullptr;
}

// Fills out and returns Value on success. It returns Missing for a variable that is absent or when
// there is no vars object. It returns Invalid for a null variable in a non-null place, or for a
// missing required item or field. Literal kinds are not rechecked: enums, String and ID take
// v.text, and Float parses it.
Coerced CoerceLiteral(const ast::Value& v, const TypeRef* type, const Json* vars, Json& out) {
  if (v.kind == ValueKind::Variable) {
    if (!vars || !vars->is_object()) return Coerced::Missing;
    auto it = vars->find(v.text);
    if (it == vars->end()) return Coerced::Missing;
    // The variable's JSON is copied as it is, without coercion to the type.
    if (it->is_null() && type->IsNonNull()) return Coerced::Invalid;
    out = *it;
    return Coerced::Value;
  }
  if (type->IsNonNull()) return CoerceLiteral(v, type->ofType, vars, out);
  if (v.kind == ValueKind::Null) {
    out = nullptr;
    return Coerced::Value;
  }
  if (type->IsList()) {
    out = Json::array();
    auto item = [&](const ast::Value& iv) {
      Json e;
      Coerced c = CoerceLiteral(iv, type->ofType, vars, e);
      // A missing item becomes null unless items are non-null. For example, [$a] for [Int] with $a
      // absent gives [null].
      if (c == Coerced::Invalid || (c == Coerced::Missing && type->ofType->IsNonNull())) return false;
      if (c == Coerced::Missing) e = nullptr;
      out.push_back(std::move(e));
      return true;
    };
    // A lone value becomes a one-item list.
    if (v.kind != ValueKind::List) return item(v) ? Coerced::Value : Coerced::Invalid;
    for (const auto& iv : v.list)
      if (!item(iv)) return Coerced::Invalid;
    return Coerced::Value;
  }
  const NamedType* nt = type->named;
  switch (nt->kind) {
    case TypeKind::InputObject: {
      out = Json::object();
      // Walks the type's fields, not the literal's. A given value wins, then defaultJson, and a
      // missing non-null field makes the whole value Invalid. Given names that the type lacks are
      // dropped.
      for (const auto& def : nt->inputFields) {
        const ast::ObjectField* given = nullptr;
        for (const auto& f : v.fields)
          if (f.name == def.name) given = &f;
        Json fv;
        Coerced c = given ? CoerceLiteral(given->value, def.type, vars, fv) : Coerced::Missing;
        if (c == Coerced::Invalid) return c;
        if (c == Coerced::Value)
          out[def.name] = std::move(fv);
        else if (def.defaultValue)
          out[def.name] = def.defaultJson;
        else if (def.type->IsNonNull())
          return Coerced::Invalid;
      }
      return Coerced::Value;
    }
    case TypeKind::Enum:
      out = v.text;
      return Coerced::Value;
    case TypeKind::Scalar:
      if (nt->builtIn) {
        if (nt->name == "Float") {
          out = ParseDouble(v.text);
          return Coerced::Value;
        }
        if (nt->name == "ID" || nt->name == "String") {
          out = v.text;
          return Coerced::Value;
        }
      }
      // Int, Boolean and custom scalars convert generically. Int text becomes an int64, and
      // variables nested in a custom scalar's literal are read from vars.
      out = LiteralToJson(v, vars);
      return Coerced::Value;
    default:
      out = LiteralToJson(v, vars);
      return Coerced::Value;
  }
}

// Uses an explicit stack of iterators instead of recursion, and the stack size is the current
// depth. It returns true once the depth passes limit: [[1]] has depth 2, so limit 1 gives true and
// limit 2 gives false. Scalars have depth 0, and [] has depth 1.
bool NestedDeeperThan(const Json& v, int limit) {
  struct Level {
    const Json* container;
    Json::const_iterator next;
  };
  if (!v.is_structured()) return false;
  std::vector<Level> stack{{&v, v.begin()}};
  while (!stack.empty()) {
    if (int(stack.size()) > limit) return true;
    Level& top = stack.back();
    if (top.next == top.container->end()) {
      stack.pop_back();
      continue;
    }
    const Json& child = *top.next++;
    if (child.is_structured()) stack.push_back({&child, child.begin()});
  }
  return false;
}

// Coerces outside JSON to the type, writes the result to out and returns the first error message.
// path gets each list index and field name on the way down, and each entry is popped only after
// success. When an error occurs, path therefore names the failing item.
std::optional<std::string> CoerceInputValue(const Json& in, const TypeRef* type, Json& out, Path& path) {
  if (type->IsNonNull()) {
    if (in.is_null()) return "Expected non-nullable type \"" + type->ToString() + "\" not to be null.";
    return CoerceInputValue(in, type->ofType, out, path);
  }
  if (in.is_null()) {
    out = nullptr;
    return std::nullopt;
  }
  if (type->IsList()) {
    out = Json::array();
    // A lone value becomes a one-item list, as in CheckLiteral.
    if (!in.is_array()) {
      Json e;
      if (auto err = CoerceInputValue(in, type->ofType, e, path)) return err;
      out.push_back(std::move(e));
      return std::nullopt;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      Json e;
      path.emplace_back(std::int64_t(i));
      if (auto err = CoerceInputValue(in[i], type->ofType, e, path)) return err;
      path.pop_back();
      out.push_back(std::move(e));
    }
    return std::nullopt;
  }
  const NamedType* nt = type->named;
  switch (nt->kind) {
    case TypeKind::InputObject: {
      if (!in.is_object()) return "Expected type \"" + nt->name + "\" to be an object.";
      out = Json::object();
      for (const auto& def : nt->inputFields) {
        auto it = in.find(def.name);
        // Defaults fill only absent keys. A key given as null is coerced, so null for a non-null
        // field fails instead of taking the default.
        if (it == in.end()) {
          if (def.defaultValue)
            out[def.name] = def.defaultJson;
          else if (def.type->IsNonNull())
            return "Field \"" + def.name + "\" of required type \"" + def.type->ToString() + "\" was not provided.";
          continue;
        }
        Json fv;
        path.emplace_back(def.name);
        if (auto err = CoerceInputValue(*it, def.type, fv, path)) return err;
        path.pop_back();
        out[def.name] = std::move(fv);
      }
      // Unknown keys are checked after the known fields, so a missing required field is reported
      // before an extra key.
      for (auto it = in.begin(); it != in.end(); ++it)
        if (!nt->FindInputField(it.key()))
          return "Field \"" + it.key() + "\" is not defined by type \"" + nt->name + "\".";
      if (nt->oneOf) {
        // The count uses the coerced output, defaults included. A oneOf type therefore needs
        // exactly one field present and non-null.
        bool oneNonNull = out.size() == 1 && !out.begin()->is_null();
        if (!oneNonNull) return "Exactly one key must be specified for OneOf type \"" + nt->name + "\".";
      }
      return std::nullopt;
    }
    case TypeKind::Enum:
      if (!in.is_string()) return "Enum \"" + nt->name + "\" cannot represent non-string value: " + JsonText(in) + ".";
      if (!nt->FindEnumValue(in.get_ref<const std::string&>()))
        return "Value \"" + in.get<std::string>() + "\" does not exist in \"" + nt->name + "\" enum.";
      out = in;
      return std::nullopt;
    case TypeKind::Scalar:
      if (!nt->builtIn) {
        out = in;
        return std::nullopt;
      }
      if (nt->name == "Int") {
        if (in.is_number_integer()) {
          // Unsigned JSON integers compare against 2^31-1, and signed ones against both int32
          // bounds; 2147483648 fails either way.
          bool fits = in.is_number_unsigned() ? in.get<std::uint64_t>() <= 0x7fffffffu
                                              : in.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                                    in.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
          if (!fits) return "Int cannot represent non 32-bit signed integer value: " + JsonText(in);
          out = in.get<std::int64_t>();
          return std::nullopt;
        }
        if (in.is_number_float()) {
          double d = in.get<double>();
          // Whole floats are accepted: 3.0 becomes 3, while 3.5 fails.
          if (std::floor(d) != d) return "Int cannot represent non-integer value: " + JsonText(in);
          if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
            return "Int cannot represent non 32-bit signed integer value: " + JsonText(in);
          out = std::int64_t(d);
          return std::nullopt;
        }
        return "Int cannot represent non-integer value: " + JsonText(in);
      }
      if (nt->name == "Float") {
        if (!in.is_number()) return "Float cannot represent non numeric value: " + JsonText(in);
        out = in.get<double>();
        return std::nullopt;
      }
      if (nt->name == "String") {
        if (!in.is_string()) return "String cannot represent a non string value: " + JsonText(in);
        out = in;
        return std::nullopt;
      }
      if (nt->name == "Boolean") {
        if (!in.is_boolean()) return "Boolean cannot represent a non boolean value: " + JsonText(in);
        out = in;
        return std::nullopt;
      }
      if (nt->name == "ID") {
        // Integer IDs are stored as a string of their JSON text.
        if (in.is_string())
          out = in;
        else if (in.is_number_integer())
          out = JsonText(in);
        else
          return "ID cannot represent value: " + JsonText(in);
        return std::nullopt;
      }
      // Other built-in scalars pass through unchanged.
      out = in;
      return std::nullopt;
    default:
      // Any other kind is not an input type.
      return "Expected an input type.";
  }
}

}  // namespace olvaris::gqlengine
