/*
 * Table cases for variable definitions. A repeated name, an output type, an unknown type name and
 * a default that does not fit Int each produce one expected message.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"duplicate_variable", "query ($a: Int, $a: Int) { echo(i: $a) }", "There can be only one variable named \"$a\"."},
    {"variable_output_type", "query ($d: Dog) { dog { name } }", "Variable \"$d\" cannot be non-input type \"Dog\"."},
    {"variable_unknown_type", "query ($d: Nope) { dog { name } }", "Unknown type \"Nope\"."},
    {"variable_bad_default", "query ($i: Int = \"x\") { echo(i: $i) }", "Expected value of type \"Int\", found \"x\"."},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationVariableDefinitions, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
