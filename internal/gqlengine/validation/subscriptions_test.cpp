/*
 * Table cases for the subscription root check. One field passes, and two top-level fields also
 * pass because counting streams is left to execution. __typename at the top of an anonymous
 * subscription fails.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"subscription_one", "subscription { ticks(n: 1) }", nullptr},
    {"subscription_two_fields_left_to_execution", "subscription S { ticks(n: 1) other }", nullptr},
    {"subscription_introspection", "subscription { __typename }",
     "Anonymous Subscription must not select an introspection top level field."},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationSubscriptions, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
