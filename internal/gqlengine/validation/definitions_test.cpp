/*
 * Table cases for the document-level rules: a type definition is not executable, operation and
 * fragment names are unique, and an anonymous operation must stand alone. The separate test builds
 * a schema with only a Query type, so a mutation has no root. It checks the error's message, its
 * location and its validation code.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"type_definition", "{ hero { id } } type X { a: Int }", "The \"X\" definition is not executable."},
    {"duplicate_operation", "query A { dog { name } } query A { dog { name } }",
     "There can be only one operation named \"A\"."},
    {"lone_anonymous", "{ dog { name } } query B { dog { name } }",
     "This anonymous operation must be the only defined operation."},
    {"duplicate_fragment", "{ dog { ...F } } fragment F on Dog { name } fragment F on Dog { barks }",
     "There can be only one fragment named \"F\"."},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationDefinitions, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

TEST(GqlValidationDefinitions, RootWithoutType) {
  auto r = Prepare(*Schema::Build({{"s", "type Query { a: Int }"}}).schema, "mutation { a }");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Schema is not configured to execute mutation operation.");
  EXPECT_EQ(r.errors[0].locations[0], (Location{1, 1}));
  EXPECT_EQ(r.errors[0].extensions["code"], "GRAPHQL_VALIDATION_FAILED");
}

}  // namespace
}  // namespace olvaris::gqlengine::validation
