/*
 * Exercises Schema::Build end to end through the public accessors only. Each test builds a fresh
 * schema from inline SDL and inspects either the resulting types and directives or the returned
 * error list, so no state is shared between tests. The positive tests cover extensions merged
 * across sources, interface chains that narrow field types, and deprecation, specifiedBy and oneOf
 * metadata. A parameterized table then feeds invalid SDL through the same builder and expects a
 * given text to appear among the reported messages.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/schema.h"

namespace olvaris::gqlengine {
namespace {

// Wraps one SDL string as a single source named test.graphql, so located messages in the error
// table start with "test.graphql:<line>:<column>:".
Schema::BuildResult BuildOne(const std::string& sdl) { return Schema::Build({{"test.graphql", sdl}}); }

// Query is defined only in the second source but extended in the first; the build must still
// succeed, because definitions are processed before any extension.
TEST(GqlSchema, BuildsWithPreludeAndExtensionsInOrder) {
  auto r = Schema::Build({
      {"a.graphql", "extend type Query { b: Int }\ntype Sub { x: Int }"},
      {"b.graphql", "type Query { a: String! }\nextend type Query { c(x: Int = 3): [Sub!]! }"},
  });
  // The streamed errors[0] is evaluated only when the assertion fails, that is, when errors is
  // non-empty, so the index is always in range.
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  const auto* q = r.schema->QueryType();
  ASSERT_TRUE(q);
  ASSERT_EQ(q->fields.size(), 3u);
  // Field order is part of the contract: a comes from the definition, then b and c from the
  // extensions in the order their sources are given.
  EXPECT_EQ(q->fields[0].name, "a");  // own fields first, then extensions in source order
  EXPECT_EQ(q->fields[1].name, "b");
  EXPECT_EQ(q->fields[2].name, "c");
  // ToString prints wrappers from the outside in, so NonNull(List(NonNull(Sub))) renders as
  // "[Sub!]!".
  EXPECT_EQ(q->fields[2].type->ToString(), "[Sub!]!");
  // The literal default 3 has already been coerced into defaultJson by the time Build returns.
  EXPECT_EQ(q->fields[2].args[0].defaultJson, 3);
  EXPECT_FALSE(r.schema->MutationType());
  // The introspection types and the built-in scalars come from the prelude, even though no source
  // names them.
  for (const char* builtin : {"Int", "String", "Boolean", "__Schema", "__Type", "__TypeKind"})
    EXPECT_TRUE(r.schema->FindType(builtin)) << builtin;
  // Built-in scalars that nothing refers to are not part of the schema.
  for (const char* unused : {"Float", "ID"}) EXPECT_FALSE(r.schema->FindType(unused)) << unused;
  for (const char* d : {"include", "skip", "deprecated", "specifiedBy", "defer", "oneOf"})
    EXPECT_TRUE(r.schema->FindDirective(d)) << d;
  // The meta fields are single shared Field objects, so pointer equality is the right comparison;
  // __schema resolves only on the query type, which is why Sub yields nullptr.
  EXPECT_EQ(r.schema->FieldOf(q, "__typename"), r.schema->TypenameField());
  EXPECT_EQ(r.schema->FieldOf(q, "__schema"), r.schema->SchemaField());
  EXPECT_EQ(r.schema->FieldOf(r.schema->FindType("Sub"), "__schema"), nullptr);
}

// Husky has to list every interface in the chain, because a type must also implement its
// interfaces' interfaces. Entity narrows Named's fields covariantly: String becomes String!, Pet
// becomes Dog (Dog implements Pet), and [Pet] becomes [Dog!]!.
TEST(GqlSchema, InterfaceImplementingInterfaceMayNarrowFieldTypes) {
  auto r = BuildOne(R"(
    interface Pet { name: String }
    interface Named { name: String best: Pet friends: [Pet] }
    interface Dog implements Pet { name: String! }
    interface Entity implements Named { name: String! best: Dog friends: [Dog!]! }
    type Husky implements Entity & Named & Dog & Pet { name: String! best: Dog friends: [Dog!]! }
    type Query { e: Entity })");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  // Other has the same shape as Pet but does not implement it, so it is not a subtype; exactly one
  // error is expected, and it points at Entity.best.
  auto wrong = BuildOne(R"(
    interface Pet { name: String }
    interface Named { best: Pet }
    interface Other { name: String }
    interface Entity implements Named { best: Other }
    type Query { e: Entity })");
  ASSERT_EQ(wrong.errors.size(), 1u);
  EXPECT_NE(wrong.errors[0].message.find("Interface field Named.best expects type Pet but Entity.best is type Other."),
            std::string::npos)
      << wrong.errors[0].message;
}

TEST(GqlSchema, InterfacesUnionsDeprecation) {
  auto r = BuildOne(R"(
    interface Node { id: ID! }
    type A implements Node { id: ID! old: Int @deprecated(reason: "gone") }
    type B implements Node { id: ID! }
    union U = A | B
    enum E { X Y @deprecated }
    scalar Date @specifiedBy(url: "https://example.com")
    input I @oneOf { a: Int b: String }
    type Query { n: Node u: U e: E d: Date f(i: I): Int })");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  const auto* node = r.schema->FindType("Node");
  // Node's possible types are the object types that implement it, here A and B.
  ASSERT_EQ(node->possibleTypes.size(), 2u);
  EXPECT_TRUE(node->IsPossibleType(r.schema->FindType("B")));
  EXPECT_TRUE(r.schema->FindType("U")->IsPossibleType(r.schema->FindType("A")));
  const auto* old = r.schema->FindType("A")->FindField("old");
  EXPECT_TRUE(old->deprecated);
  EXPECT_EQ(old->deprecationReason, "gone");
  // @deprecated with no reason argument takes the prelude's default reason.
  EXPECT_EQ(r.schema->FindType("E")->enumValues[1].deprecationReason, "No longer supported");
  EXPECT_EQ(r.schema->FindType("Date")->specifiedByURL, "https://example.com");
  EXPECT_TRUE(r.schema->FindType("I")->oneOf);
}

// name becomes the suffix of the generated test name; error is a substring that must occur in at
// least one reported message.
struct BadCase {
  const char* name;
  const char* sdl;
  const char* error;
};

class SchemaErrors : public ::testing::TestWithParam<BadCase> {};

// The messages are joined by newlines, so a case passes when any one of them contains the expected
// text, however many other errors accompany it.
TEST_P(SchemaErrors, Reported) {
  auto r = BuildOne(GetParam().sdl);
  ASSERT_FALSE(r.errors.empty()) << "built";
  std::string all;
  for (const auto& e : r.errors) all += e.message + "\n";
  EXPECT_NE(all.find(GetParam().error), std::string::npos) << all;
}

const BadCase kBad[] = {
    {"syntax", "type Query { a: }", "test.graphql:1:17: Syntax Error: Expected Name, found \"}\"."},
    {"no_query", "type Foo { a: Int }", "Query root type must be provided."},
    {"duplicate_type", "type Query { a: Int }\ntype Query { b: Int }",
     "test.graphql:2:1: Type \"Query\" was defined more than once."},
    {"redefine_builtin", "type Query { a: Int } scalar String", "Type \"String\" was defined more than once."},
    {"unknown_type", "type Query { a: Nope }", "Unknown type \"Nope\"."},
    {"extend_unknown", "type Query { a: Int } extend type Foo { b: Int }",
     "Cannot extend type \"Foo\" because it is not defined."},
    {"extend_wrong_kind", "type Query { a: Int } enum E { A } extend type E { b: Int }",
     "Cannot extend type \"E\" of kind ENUM"},
    {"duplicate_field", "type Query { a: Int } extend type Query { a: Int }",
     "Field \"Query.a\" can only be defined once."},
    {"duplicate_arg", "type Query { a(x: Int, x: Int): Int }", "Argument \"Query.a(x:)\" can only be defined once."},
    {"duplicate_enum_value", "type Query { a: Int } enum E { A A }", "Enum value \"E.A\" can only be defined once."},
    {"reserved_name", "type Query { __a: Int }", "Name \"__a\" must not begin with \"__\""},
    {"input_as_output", "input I { a: Int } type Query { a: I }",
     "The type of Query.a must be Output Type but got: I."},
    {"output_as_input", "type O { a: Int } type Query { a(o: O): Int }",
     "The type of Query.a(o:) must be Input Type but got: O."},
    {"empty_union_member_kind", "type Query { a: U } union U = Query | String",
     "can only include Object types, it cannot include String."},
    {"missing_interface_field", "interface I { x: Int } type Query implements I { a: Int }",
     "Interface field I.x expected but Query does not provide it."},
    {"wrong_interface_type", "interface I { x: Int } type Query implements I { x: String }",
     "Interface field I.x expects type Int but Query.x is type String."},
    {"implements_object", "type O { a: Int } type Query implements O { a: Int }",
     "must only implement Interface types"},
    {"missing_transitive",
     "interface A { x: Int } interface B implements A { x: Int } type Query implements B { x: Int }",
     "Type Query must implement A because it is implemented by B."},
    {"extra_required_arg", "interface I { x: Int } type Query implements I { x(a: Int!): Int }",
     "includes required argument a that is missing"},
    {"bad_default", "type Query { a(x: Int = \"s\"): Int }",
     "has invalid default value: Expected value of type \"Int\", found \"s\"."},
    {"input_cycle", "input I { j: J! } input J { i: I! } type Query { a(i: I): Int }",
     "Cannot reference Input Object \"I\" within itself through a series of non-null fields: \"j.i\"."},
    {"unknown_directive", "type Query { a: Int @nope }", "Unknown directive \"@nope\"."},
    {"misplaced_directive", "type Query @deprecated { a: Int }",
     "Directive \"@deprecated\" may not be used on OBJECT."},
    {"repeated_directive", "type Query { a: Int @deprecated @deprecated }", "can only be used once at this location."},
    {"bad_location", "directive @d on NOWHERE type Query { a: Int }", "Unknown directive location \"NOWHERE\"."},
    {"missing_directive_arg", "scalar D @specifiedBy type Query { a: D }",
     "argument \"url\" of type \"String!\" is required"},
    {"oneof_nonnull", "input I @oneOf { a: Int! } type Query { a(i: I): Int }",
     "OneOf input field I.a must be nullable."},
    {"executable_in_schema", "type Query { a: Int } query { a }",
     "Executable definitions are not allowed in a schema."},
    {"root_not_object", "schema { query: S } scalar S", "Query root type must be Object type, it cannot be S."},
    {"empty_enum_via_union", "type Query { a: Int } union U", "Union type U must define one or more member types."},
};

// The name generator takes each BadCase's name, so a failure identifies its table entry by name
// rather than by index.
INSTANTIATE_TEST_SUITE_P(GqlSchemaErrors, SchemaErrors, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace olvaris::gqlengine
