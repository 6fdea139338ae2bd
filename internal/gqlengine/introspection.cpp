// The introspection types bound over the schema's own records: __Schema over
// Schema, __Type over TypeRef (named types and wrappers alike), __Field,
// __InputValue, __EnumValue and __Directive over their definitions.
#include "internal/gqlengine/bind.h"

namespace olvaris::gqlengine {

namespace {

// Maps an empty string to null, so an empty description or URL reads as absent.
Resolved Text(const std::string& s) { return s.empty() ? Resolved::Null() : Resolved::StringView(s); }

// True only when includeDeprecated is present and is the boolean true. A missing, null or
// non-boolean argument hides deprecated entries.
bool IncludeDeprecated(const FieldContext& fc) {
  auto it = fc.Args().find("includeDeprecated");
  return it != fc.Args().end() && it->is_boolean() && it->get<bool>();
}

// Prints the stored default back as GraphQL literal text through ast::Print. An argument without a
// default yields null.
Resolved DefaultValue(const InputValue& v) {
  return v.defaultValue ? Resolved::String(ast::Print(*v.defaultValue)) : Resolved::Null();
}

// Returns pointers into `args`, so that vector must stay unchanged while the result is used.
// Deprecated entries are kept only when `deprecated` is true.
std::vector<const InputValue*> Args(const std::vector<InputValue>& args, bool deprecated) {
  std::vector<const InputValue*> out;
  for (const auto& a : args)
    if (deprecated || !a.deprecated) out.push_back(&a);
  return out;
}

}  // namespace

// Registers resolvers for the six introspection object types on `b`. Each resolver returns
// pointers or views into the schema's own records rather than building new objects.
void BindIntrospection(Bindings& b) {
  using Types = std::vector<const TypeRef*>;
  ObjectBinder<Schema>(b, "__Schema")
      .Resolve("description", [](const Schema&, FieldContext&) { return Resolved::Null(); })
      .Resolve("types",
               [](const Schema& s, FieldContext&) {
                 Types out;
                 // Types marked hidden are left out of the list.
                 for (const auto& t : s.Types())
                   if (!t.hidden) out.push_back(&t.ref);
                 return out;
               })
      .Resolve("queryType", [](const Schema& s, FieldContext&) { return &s.QueryType()->ref; })
      .Resolve("mutationType",
               [](const Schema& s, FieldContext&) { return s.MutationType() ? &s.MutationType()->ref : nullptr; })
      .Resolve(
          "subscriptionType",
          [](const Schema& s, FieldContext&) { return s.SubscriptionType() ? &s.SubscriptionType()->ref : nullptr; })
      .Resolve("directives", [](const Schema& s, FieldContext&) {
        std::vector<const DirectiveDef*> out;
        for (const auto& d : s.Directives()) out.push_back(&d);
        return out;
      });

  // TypeRef covers both named types and list or non-null wrappers. Wrappers answer null for name,
  // description and specifiedByURL. The kind-specific fields return nullopt, read as null, outside
  // their kinds.
  ObjectBinder<TypeRef>(b, "__Type")
      .Resolve("kind", [](const TypeRef& t, FieldContext&) { return TypeKindName(t.kind); })
      .Resolve("name",
               [](const TypeRef& t, FieldContext&) {
                 return t.IsWrapper() ? Resolved::Null() : Resolved::StringView(t.named->name);
               })
      .Resolve(
          "description",
          [](const TypeRef& t, FieldContext&) { return t.IsWrapper() ? Resolved::Null() : Text(t.named->description); })
      .Resolve("specifiedByURL",
               [](const TypeRef& t, FieldContext&) {
                 return t.IsWrapper() ? Resolved::Null() : Text(t.named->specifiedByURL);
               })
      .Resolve("fields",
               [](const TypeRef& t, FieldContext& fc) -> std::optional<std::vector<const Field*>> {
                 // For a scalar, enum, union, input object or wrapper this gives null rather than
                 // an empty list.
                 if (t.kind != TypeKind::Object && t.kind != TypeKind::Interface) return std::nullopt;
                 bool dep = IncludeDeprecated(fc);
                 std::vector<const Field*> out;
                 for (const auto& f : t.named->fields)
                   if (dep || !f.deprecated) out.push_back(&f);
                 return out;
               })
      .Resolve("interfaces",
               [](const TypeRef& t, FieldContext&) -> std::optional<Types> {
                 if (t.kind != TypeKind::Object && t.kind != TypeKind::Interface) return std::nullopt;
                 Types out;
                 for (auto* i : t.named->interfaces) out.push_back(&i->ref);
                 return out;
               })
      .Resolve("possibleTypes",
               [](const TypeRef& t, FieldContext&) -> std::optional<Types> {
                 // Only interfaces and unions have possible types; for an object this is null.
                 if (t.kind != TypeKind::Interface && t.kind != TypeKind::Union) return std::nullopt;
                 Types out;
                 for (auto* p : t.named->possibleTypes) out.push_back(&p->ref);
                 return out;
               })
      .Resolve("enumValues",
               [](const TypeRef& t, FieldContext& fc) -> std::optional<std::vector<const EnumValue*>> {
                 if (t.kind != TypeKind::Enum) return std::nullopt;
                 bool dep = IncludeDeprecated(fc);
                 std::vector<const EnumValue*> out;
                 for (const auto& v : t.named->enumValues)
                   if (dep || !v.deprecated) out.push_back(&v);
                 return out;
               })
      .Resolve("inputFields",
               [](const TypeRef& t, FieldContext& fc) -> std::optional<std::vector<const InputValue*>> {
                 if (t.kind != TypeKind::InputObject) return std::nullopt;
                 // Input fields reuse the same deprecation filter as arguments.
                 return Args(t.named->inputFields, IncludeDeprecated(fc));
               })
      .Resolve("ofType", [](const TypeRef& t, FieldContext&) { return t.IsWrapper() ? t.ofType : nullptr; })
      .Resolve("isOneOf", [](const TypeRef& t, FieldContext&) {
        // Input objects answer true or false, and every other kind answers null.
        return t.kind == TypeKind::InputObject ? Resolved::Bool(t.named->oneOf) : Resolved::Null();
      });

  ObjectBinder<Field>(b, "__Field")
      .Resolve("name", [](const Field& f, FieldContext&) { return std::string_view(f.name); })
      .Resolve("description", [](const Field& f, FieldContext&) { return Text(f.description); })
      .Resolve("args", [](const Field& f, FieldContext& fc) { return Args(f.args, IncludeDeprecated(fc)); })
      .Resolve("type", [](const Field& f, FieldContext&) { return f.type; })
      .Resolve("isDeprecated", [](const Field& f, FieldContext&) { return f.deprecated; })
      .Resolve("deprecationReason", [](const Field& f, FieldContext&) {
        // An empty reason on a deprecated field still reads as null through Text, and a
        // non-deprecated field always reads null.
        return f.deprecated ? Text(f.deprecationReason) : Resolved::Null();
      });

  ObjectBinder<InputValue>(b, "__InputValue")
      .Resolve("name", [](const InputValue& v, FieldContext&) { return std::string_view(v.name); })
      .Resolve("description", [](const InputValue& v, FieldContext&) { return Text(v.description); })
      .Resolve("type", [](const InputValue& v, FieldContext&) { return v.type; })
      .Resolve("defaultValue", [](const InputValue& v, FieldContext&) { return DefaultValue(v); })
      .Resolve("isDeprecated", [](const InputValue& v, FieldContext&) { return v.deprecated; })
      .Resolve("deprecationReason", [](const InputValue& v, FieldContext&) {
        return v.deprecated ? Text(v.deprecationReason) : Resolved::Null();
      });

  ObjectBinder<EnumValue>(b, "__EnumValue")
      .Resolve("name", [](const EnumValue& v, FieldContext&) { return std::string_view(v.name); })
      .Resolve("description", [](const EnumValue& v, FieldContext&) { return Text(v.description); })
      .Resolve("isDeprecated", [](const EnumValue& v, FieldContext&) { return v.deprecated; })
      .Resolve("deprecationReason", [](const EnumValue& v, FieldContext&) {
        return v.deprecated ? Text(v.deprecationReason) : Resolved::Null();
      });

  ObjectBinder<DirectiveDef>(b, "__Directive")
      .Resolve("name", [](const DirectiveDef& d, FieldContext&) { return std::string_view(d.name); })
      .Resolve("description", [](const DirectiveDef& d, FieldContext&) { return Text(d.description); })
      .Resolve("isRepeatable", [](const DirectiveDef& d, FieldContext&) { return d.repeatable; })
      .Resolve("locations",
               [](const DirectiveDef& d, FieldContext&) {
                 std::vector<std::string_view> out;
                 // Each location enum is turned into its name with DirectiveLocationName, keeping
                 // the stored order.
                 for (auto l : d.locations) out.push_back(DirectiveLocationName(l));
                 return out;
               })
      .Resolve("args", [](const DirectiveDef& d, FieldContext& fc) { return Args(d.args, IncludeDeprecated(fc)); });
}

}  // namespace olvaris::gqlengine
