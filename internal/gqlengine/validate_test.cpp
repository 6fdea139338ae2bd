#include <gtest/gtest.h>

#include "internal/gqlengine/testschema_test.h"
#include "internal/gqlengine/validate.h"

namespace olvaris::gqlengine {
namespace {

struct VCase {
  const char* name;
  const char* query;
  const char* error;  // nullptr: valid; else a substring of one error
};

class ValidationTable : public ::testing::TestWithParam<VCase> {};

TEST_P(ValidationTable, Rule) {
  const auto& c = GetParam();
  auto r = Prepare(*testing::TestSchema(), c.query);
  std::string all;
  for (const auto& e : r.errors) all += e.message + "\n";
  if (!c.error) {
    EXPECT_TRUE(r.errors.empty()) << all;
    EXPECT_TRUE(r.document);
  } else {
    EXPECT_NE(all.find(c.error), std::string::npos) << "got: " << all;
    EXPECT_FALSE(r.document);
  }
}

const VCase kCases[] = {
    // valid documents
    {"simple", "{ hero { id name } }", nullptr},
    {"fragments", "{ hero { ...C ... on Human { height } } } fragment C on Character { name friends { id } }", nullptr},
    {"variables", "query ($id: ID!, $u: Unit = FOOT) { human(id: $id) { height(unit: $u) } }", nullptr},
    {"default_makes_nonnull_ok", "query ($t: String = \"x\") { search(text: $t) { __typename } }", nullptr},
    {"list_coercion", "{ echo(l: 1, in: {name: \"n\", tags: \"t\"}) }", nullptr},
    {"directives", "query ($v: Boolean!) { hero @skip(if: $v) { name @include(if: true) } }", nullptr},
    {"defer", "{ hero { ... @defer { name } ...F @defer(label: \"x\") } } fragment F on Character { id }", nullptr},
    {"introspection", "{ __schema { types { name } } __type(name: \"Human\") { name } __typename }", nullptr},
    {"same_field_twice", "{ hero { name name } hero { id } }", nullptr},
    {"exclusive_parents_same_shape",
     "{ search(text: \"a\") { ... on Human { x: name } ... on Droid { x: primaryFunction } } }", "conflicting types"},
    {"exclusive_names_ok", "{ hero { ... on Human { x: name } ... on Droid { x: codename } } }", nullptr},
    {"custom_scalar_free", "{ echo(id: 5) }", nullptr},
    {"subscription_one", "subscription { ticks(n: 1) }", nullptr},
    {"int_as_float", "{ echo(f: 1) }", nullptr},
    // ExecutableDefinitions
    {"type_definition", "{ hero { id } } type X { a: Int }", "The \"X\" definition is not executable."},
    // operations
    {"duplicate_operation", "query A { dog { name } } query A { dog { name } }",
     "There can be only one operation named \"A\"."},
    {"lone_anonymous", "{ dog { name } } query B { dog { name } }",
     "This anonymous operation must be the only defined operation."},
    {"subscription_two_fields_left_to_execution", "subscription S { ticks(n: 1) other }", nullptr},
    {"subscription_introspection", "subscription { __typename }",
     "Anonymous Subscription must not select an introspection top level field."},
    // fields
    {"unknown_field", "{ hero { nope } }", "Cannot query field \"nope\" on type \"Character\"."},
    {"field_on_union", "{ search(text: \"a\") { name } }", "Cannot query field \"name\" on type \"SearchResult\"."},
    {"leaf_with_selection", "{ dog { name { x } } }",
     "Field \"name\" must not have a selection since type \"String!\" has no subfields."},
    {"object_without_selection", "{ dog }", "Field \"dog\" of type \"Dog\" must have a selection of subfields."},
    // arguments
    {"unknown_argument", "{ dog(x: 1) { name } }", "Unknown argument \"x\" on field \"Query.dog\"."},
    {"duplicate_argument", "{ echo(s: \"a\", s: \"b\") }", "There can be only one argument named \"s\"."},
    {"missing_argument", "{ human { id } }",
     "Field \"human\" argument \"id\" of type \"ID!\" is required, but it was not provided."},
    {"wrong_literal", "{ echo(i: \"x\") }", "Expected value of type \"Int\", found \"x\"."},
    {"int_range", "{ echo(i: 3000000000) }", "Int cannot represent non 32-bit signed integer value: 3000000000"},
    {"bad_enum", "{ echo(e: BLUE) }", "Value \"BLUE\" does not exist in \"Color\" enum."},
    {"enum_as_string", "{ echo(e: \"RED\") }", "Expected value of type \"Color\", found \"RED\"."},
    {"null_for_nonnull", "{ human(id: null) { id } }", "Expected value of type \"ID!\", found null."},
    {"input_unknown_field", "{ echo(in: {name: \"a\", x: 1}) }", "Field \"x\" is not defined by type \"Filter\"."},
    {"input_missing_field", "{ echo(in: {tags: []}) }",
     "Field \"Filter.name\" of required type \"String!\" was not provided."},
    {"input_duplicate_field", "{ echo(in: {name: \"a\", name: \"b\"}) }",
     "There can be only one input field named \"name\"."},
    // directives
    {"unknown_directive", "{ dog @nope { name } }", "Unknown directive \"@nope\"."},
    {"misplaced_directive", "query @skip(if: true) { dog { name } }", "Directive \"@skip\" may not be used on QUERY."},
    {"duplicate_directive", "{ dog @skip(if: true) @skip(if: false) { name } }",
     "The directive \"@skip\" can only be used once at this location."},
    {"directive_missing_arg", "{ dog @include { name } }",
     "Directive \"@include\" argument \"if\" of type \"Boolean!\" is required"},
    {"defer_on_field", "{ dog @defer { name } }", "Directive \"@defer\" may not be used on FIELD."},
    // fragments
    {"unknown_fragment", "{ dog { ...Nope } }", "Unknown fragment \"Nope\"."},
    {"unused_fragment", "{ dog { name } } fragment F on Dog { name }", "Fragment \"F\" is never used."},
    {"duplicate_fragment", "{ dog { ...F } } fragment F on Dog { name } fragment F on Dog { barks }",
     "There can be only one fragment named \"F\"."},
    {"fragment_unknown_type", "{ dog { ...F } } fragment F on Nope { name }", "Unknown type \"Nope\"."},
    {"fragment_on_scalar", "{ dog { ...F } } fragment F on String { a }",
     "Fragment \"F\" cannot condition on non composite type \"String\"."},
    {"inline_on_scalar", "{ dog { ... on Boolean { a } } }",
     "Fragment cannot condition on non composite type \"Boolean\"."},
    {"impossible_spread", "{ dog { ...H } } fragment H on Human { id }",
     "Fragment \"H\" cannot be spread here as objects of type \"Dog\" can never be of type \"Human\"."},
    {"impossible_inline", "{ hero { ... on Dog { name } } }",
     "Fragment cannot be spread here as objects of type \"Character\" can never be of type \"Dog\"."},
    {"fragment_cycle", "{ dog { ...A } } fragment A on Dog { ...B } fragment B on Dog { ...A }",
     "Cannot spread fragment \"A\" within itself via \"B\"."},
    {"fragment_self", "{ dog { ...A } } fragment A on Dog { name ...A }",
     "Cannot spread fragment \"A\" within itself."},
    // variables
    {"duplicate_variable", "query ($a: Int, $a: Int) { echo(i: $a) }", "There can be only one variable named \"$a\"."},
    {"undefined_variable", "query Q { echo(i: $x) }", "Variable \"$x\" is not defined by operation \"Q\"."},
    {"undefined_in_fragment", "query Q { ...F } fragment F on Query { echo(i: $x) }",
     "Variable \"$x\" is not defined by operation \"Q\"."},
    {"unused_variable", "query Q($a: Int) { dog { name } }", "Variable \"$a\" is never used in operation \"Q\"."},
    {"variable_output_type", "query ($d: Dog) { dog { name } }", "Variable \"$d\" cannot be non-input type \"Dog\"."},
    {"variable_unknown_type", "query ($d: Nope) { dog { name } }", "Unknown type \"Nope\"."},
    {"variable_position", "query ($i: Int) { human(id: $i) { id } }",
     "Variable \"$i\" of type \"Int\" used in position expecting type \"ID!\"."},
    {"variable_nullable_in_nonnull", "query ($s: String) { search(text: $s) { __typename } }",
     "Variable \"$s\" of type \"String\" used in position expecting type \"String!\"."},
    {"variable_list_item", "query ($l: [Int]) { echo(l: $l) }",
     "Variable \"$l\" of type \"[Int]\" used in position expecting type \"[Int!]\"."},
    {"variable_bad_default", "query ($i: Int = \"x\") { echo(i: $i) }", "Expected value of type \"Int\", found \"x\"."},
    // overlapping fields
    {"alias_conflict", "{ dog { x: name x: nickname } }",
     "Fields \"x\" conflict because \"name\" and \"nickname\" are different fields."},
    {"argument_conflict", "{ human(id: 1) { id } human(id: 2) { id } }",
     "Fields \"human\" conflict because they have differing arguments."},
    {"nested_conflict", "{ dog { name } ...F } fragment F on Query { dog { name: nickname } }",
     "Fields \"name\" conflict because \"name\" and \"nickname\" are different fields."},
    {"type_conflict", "{ hero { ... on Human { v: height } ... on Droid { v: primaryFunction } } }",
     "they return conflicting types \"Float\" and \"String\""},
    {"same_object_argument_any_order", "{ echo(in: {name: \"a\", limit: 1}) echo(in: {limit: 1, name: \"a\"}) }",
     nullptr},
    {"object_argument_differs", "{ echo(in: {name: \"a\", limit: 1}) echo(in: {limit: 2, name: \"a\"}) }",
     "Fields \"echo\" conflict because they have differing arguments."},
    {"conflict_across_interface", "{ hero { x: name ... on Human { x: id } } }",
     "Fields \"x\" conflict because \"name\" and \"id\" are different fields."},
};

INSTANTIATE_TEST_SUITE_P(GqlValidation, ValidationTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GqlValidation, RootWithoutType) {
  auto r = Prepare(*Schema::Build({{"s", "type Query { a: Int }"}}).schema, "mutation { a }");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Schema is not configured to execute mutation operation.");
  EXPECT_EQ(r.errors[0].locations[0], (Location{1, 1}));
  EXPECT_EQ(r.errors[0].extensions["code"], "GRAPHQL_VALIDATION_FAILED");
}

TEST(GqlValidation, ManyEqualFieldsStayLinear) {
  // 20000 copies of one field under one key: a quadratic check would take
  // hundreds of millions of comparisons.
  std::string q = "{ dog {";
  for (int i = 0; i < 20000; ++i) q += " name";
  q += " } }";
  auto r = Prepare(*testing::TestSchema(), q, {}, ParseOptions{});
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
}

TEST(GqlValidation, FragmentExpansionIsBounded) {
  // Each fragment spreads the previous one twice: 2^30 fields when expanded.
  std::string q = "{ hero { ...F30 } } fragment F0 on Character { name }";
  for (int i = 1; i <= 30; ++i)
    q += " fragment F" + std::to_string(i) + " on Character { a" + std::to_string(i) + ": friends { ...F" +
         std::to_string(i - 1) + " } b" + std::to_string(i) + ": friends { ...F" + std::to_string(i - 1) + " } }";
  auto r = Prepare(*testing::TestSchema(), q, ValidationOptions{.maxDepth = 100, .maxFieldVisits = 100000});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("Query is too complex to validate"), std::string::npos) << r.errors[0].message;
}

TEST(GqlValidation, DepthThroughFragmentsIsBounded) {
  std::string q = "{ hero { ...F0 } } ";
  for (int i = 0; i < 12; ++i)
    q += "fragment F" + std::to_string(i) + " on Character { friends { friends { " +
         (i < 11 ? "...F" + std::to_string(i + 1) : std::string("id")) + " } } } ";
  auto r = Prepare(*testing::TestSchema(), q, ValidationOptions{.maxDepth = 20});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Query is nested too deeply: more than 20 levels.");
  EXPECT_TRUE(Prepare(*testing::TestSchema(), q, ValidationOptions{.maxDepth = 30}).errors.empty());
}

TEST(GqlValidation, StopsAfterAHundredErrors) {
  std::string q = "{";
  for (int i = 0; i < 20000; ++i) q += " f" + std::to_string(i);
  q += " }";
  auto r = Prepare(*testing::TestSchema(), q, {}, ParseOptions{});
  ASSERT_EQ(r.errors.size(), 101u);
  EXPECT_EQ(r.errors[99].message, "Cannot query field \"f99\" on type \"Query\".");
  EXPECT_EQ(r.errors[100].message, "Too many validation errors, error limit reached. Validation aborted.");
  EXPECT_TRUE(r.errors[100].locations.empty());
  // The locations of errors deep in a long document are exact.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "\n";
  auto far = Prepare(*testing::TestSchema(), "{" + lines + "echo(s: \"\xC3\xA9\xC3\xA9\") nope }", {}, ParseOptions{});
  ASSERT_EQ(far.errors.size(), 1u);
  EXPECT_EQ(far.errors[0].locations.at(0), (Location{5001, 15}));
}

TEST(GqlValidation, SelectOperation) {
  auto r = Prepare(*testing::TestSchema(), "query A { dog { name } } query B { dog { name } }");
  ASSERT_TRUE(r.document);
  std::string err;
  EXPECT_EQ(r.document->SelectOperation("B", err)->name, "B");
  EXPECT_FALSE(r.document->SelectOperation("", err));
  EXPECT_EQ(err, "Must provide operation name if query contains multiple operations.");
  EXPECT_FALSE(r.document->SelectOperation("C", err));
  EXPECT_EQ(err, "Unknown operation named \"C\".");
}

}  // namespace
}  // namespace olvaris::gqlengine
