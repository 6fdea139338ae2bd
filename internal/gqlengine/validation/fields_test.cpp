/*
 * Table cases for field rules: an unknown field, a field the search result type does not define, a
 * selection under a leaf, and a composite field without one. A query using the introspection
 * fields must validate on the query root.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"unknown_field", "{ hero { nope } }", "Cannot query field \"nope\" on type \"Character\"."},
    {"field_on_union", "{ search(text: \"a\") { name } }", "Cannot query field \"name\" on type \"SearchResult\"."},
    {"leaf_with_selection", "{ dog { name { x } } }",
     "Field \"name\" must not have a selection since type \"String!\" has no subfields."},
    {"object_without_selection", "{ dog }", "Field \"dog\" of type \"Dog\" must have a selection of subfields."},
    {"introspection", "{ __schema { types { name } } __type(name: \"Human\") { name } __typename }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationFields, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
