/*
 * Table cases for argument validation against the shared test schema. Each pairs a query with text
 * expected among the errors, or null for a query that must validate. The failing cases cover
 * unknown, repeated and missing arguments, literals of the wrong kind, enum values, null for a
 * non-null type, and unknown, missing and repeated input-object fields. The passing cases give a
 * single value where a list is expected, an Int for the id argument, and an Int where a Float is
 * expected.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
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
    {"list_coercion", "{ echo(l: 1, in: {name: \"n\", tags: \"t\"}) }", nullptr},
    {"custom_scalar_free", "{ echo(id: 5) }", nullptr},
    {"int_as_float", "{ echo(f: 1) }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationArguments, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
