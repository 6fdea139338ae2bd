/*
 * Table cases for variable usage. They cover undefined names, including one used only inside a
 * spread fragment, and an unused definition. They also cover types that do not fit their position:
 * an Int for ID!, a nullable String for String!, and [Int] where [Int!] is expected. Two valid
 * documents close the table; one passes only because its default lets a nullable String stand in a
 * String! argument.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"undefined_variable", "query Q { echo(i: $x) }", "Variable \"$x\" is not defined by operation \"Q\"."},
    {"undefined_in_fragment", "query Q { ...F } fragment F on Query { echo(i: $x) }",
     "Variable \"$x\" is not defined by operation \"Q\"."},
    {"unused_variable", "query Q($a: Int) { dog { name } }", "Variable \"$a\" is never used in operation \"Q\"."},
    {"variable_position", "query ($i: Int) { human(id: $i) { id } }",
     "Variable \"$i\" of type \"Int\" used in position expecting type \"ID!\"."},
    {"variable_nullable_in_nonnull", "query ($s: String) { search(text: $s) { __typename } }",
     "Variable \"$s\" of type \"String\" used in position expecting type \"String!\"."},
    {"variable_list_item", "query ($l: [Int]) { echo(l: $l) }",
     "Variable \"$l\" of type \"[Int]\" used in position expecting type \"[Int!]\"."},
    {"variables", "query ($id: ID!, $u: Unit = FOOT) { human(id: $id) { height(unit: $u) } }", nullptr},
    {"default_makes_nonnull_ok", "query ($t: String = \"x\") { search(text: $t) { __typename } }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationVariableUsage, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
