/*
 * Table cases for fragment conditions and spreads: an unknown fragment, a condition on an unknown
 * type, conditions on scalar types in a named and an inline fragment, and spreads whose type can
 * never match the parent. The last case mixes a named fragment and an inline fragment that must
 * validate.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"unknown_fragment", "{ dog { ...Nope } }", "Unknown fragment \"Nope\"."},
    {"fragment_unknown_type", "{ dog { ...F } } fragment F on Nope { name }", "Unknown type \"Nope\"."},
    {"fragment_on_scalar", "{ dog { ...F } } fragment F on String { a }",
     "Fragment \"F\" cannot condition on non composite type \"String\"."},
    {"inline_on_scalar", "{ dog { ... on Boolean { a } } }",
     "Fragment cannot condition on non composite type \"Boolean\"."},
    {"impossible_spread", "{ dog { ...H } } fragment H on Human { id }",
     "Fragment \"H\" cannot be spread here as objects of type \"Dog\" can never be of type \"Human\"."},
    {"impossible_inline", "{ hero { ... on Dog { name } } }",
     "Fragment cannot be spread here as objects of type \"Character\" can never be of type \"Dog\"."},
    {"fragments", "{ hero { ...C ... on Human { height } } } fragment C on Character { name friends { id } }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationFragmentTypes, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
