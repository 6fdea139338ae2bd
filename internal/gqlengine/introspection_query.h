/*
 * Holds the full introspection query as one raw string. It asks the schema for its description,
 * its root operation types, every type and every directive. For fields, arguments, input fields
 * and enum values it passes includeDeprecated: true, so deprecated members are listed along with
 * the rest.
 */
#pragma once
// The introspection query that client tooling sends (the reference
// implementation's getIntrospectionQuery with all options on).
namespace olvaris::gqlengine {

// The TypeRef fragment nests ofType eight levels below the outer type. Wrappers such as [[T!]!]
// are therefore spelled out in full, and any wrapping deeper than that is cut off where the
// fragment stops.
inline constexpr const char* kIntrospectionQuery = R"(query IntrospectionQuery {
  __schema {
    description
    queryType { name }
    mutationType { name }
    subscriptionType { name }
    types { ...FullType }
    directives { name description isRepeatable locations args(includeDeprecated: true) { ...InputValue } }
  }
}
fragment FullType on __Type {
  kind name description specifiedByURL isOneOf
  fields(includeDeprecated: true) {
    name description args(includeDeprecated: true) { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason
  }
  inputFields(includeDeprecated: true) { ...InputValue }
  interfaces { ...TypeRef }
  enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason }
  possibleTypes { ...TypeRef }
}
fragment InputValue on __InputValue {
  name description type { ...TypeRef } defaultValue isDeprecated deprecationReason
}
fragment TypeRef on __Type {
  kind name
  ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }
})";

}  // namespace olvaris::gqlengine
