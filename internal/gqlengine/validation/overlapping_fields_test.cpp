/*
 * Table cases and three standalone tests for the rule that fields sharing a response key must be
 * able to merge. Each table row pairs a query with a substring of its expected error, or nullptr
 * when the query is valid. The standalone tests build large documents in code and run them through
 * Prepare against the shared test schema. They check that the rule stays linear in repeated equal
 * fields. They also check that expansion through fragments stops at the configured field-visit and
 * depth limits with a single error.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

// Object arguments compare by field name and not by order, so the first echo pair passes while a
// changed limit fails. Parents that cannot both apply may reuse a key for different fields, but
// not with differing return types.
const VCase kCases[] = {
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
    {"exclusive_parents_same_shape",
     "{ search(text: \"a\") { ... on Human { x: name } ... on Droid { x: primaryFunction } } }", "conflicting types"},
    {"exclusive_names_ok", "{ hero { ... on Human { x: name } ... on Droid { x: codename } } }", nullptr},
    {"same_field_twice", "{ hero { name name } hero { id } }", nullptr},
};

// Each row becomes one test named by CaseName, so a failure shows the row's name.
INSTANTIATE_TEST_SUITE_P(GqlValidationOverlappingFields, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

TEST(GqlValidationOverlappingFields, ManyEqualFieldsStayLinear) {
  // 20000 copies of one field under one key: a quadratic check would take
  // hundreds of millions of comparisons.
  std::string q = "{ dog {";
  // The query reads { dog { name name … name } } with 20000 names. All of them share the response
  // key and the field, so the document is valid.
  for (int i = 0; i < 20000; ++i) q += " name";
  q += " } }";
  auto r = Prepare(*gqlengine::testing::TestSchema(), q, {}, ParseOptions{});
  // The first message is streamed only when the expectation fails.
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
}

TEST(GqlValidationOverlappingFields, FragmentExpansionIsBounded) {
  // Each fragment spreads the previous one twice: 2^30 fields when expanded.
  std::string q = "{ hero { ...F30 } } fragment F0 on Character { name }";
  // F_i has two aliased friends fields that each spread F_(i-1). F1 therefore expands to 2 names,
  // F2 to 4, and F30 to 2^30.
  for (int i = 1; i <= 30; ++i)
    q += " fragment F" + std::to_string(i) + " on Character { a" + std::to_string(i) + ": friends { ...F" +
         std::to_string(i - 1) + " } b" + std::to_string(i) + ": friends { ...F" + std::to_string(i - 1) + " } }";
  // A maxFieldVisits of 100000 is reached long before 2^30 leaves, so validation stops with one
  // complexity error instead of expanding.
  auto r = Prepare(*gqlengine::testing::TestSchema(), q, ValidationOptions{.maxDepth = 100, .maxFieldVisits = 100000});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("Query is too complex to validate"), std::string::npos) << r.errors[0].message;
}

TEST(GqlValidationOverlappingFields, DepthThroughFragmentsIsBounded) {
  std::string q = "{ hero { ...F0 } } ";
  // Twelve fragments each add two friends levels and spread the next one. F11 ends in id, which
  // puts 24 friends levels under hero.
  for (int i = 0; i < 12; ++i)
    q += "fragment F" + std::to_string(i) + " on Character { friends { friends { " +
         (i < 11 ? "...F" + std::to_string(i + 1) : std::string("id")) + " } } } ";
  auto r = Prepare(*gqlengine::testing::TestSchema(), q, ValidationOptions{.maxDepth = 20});
  ASSERT_EQ(r.errors.size(), 1u);
  // The message names the configured limit.
  EXPECT_EQ(r.errors[0].message, "Query is nested too deeply: more than 20 levels.");
  // With the limit raised to 30, the same document is valid, so the error came from depth alone.
  EXPECT_TRUE(Prepare(*gqlengine::testing::TestSchema(), q, ValidationOptions{.maxDepth = 30}).errors.empty());
}

}  // namespace
}  // namespace olvaris::gqlengine::validation
