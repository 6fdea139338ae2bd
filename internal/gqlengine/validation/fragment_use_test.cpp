/*
 * Table cases for fragment use: a fragment that no operation reaches, a cycle through two
 * fragments with its via path, and a fragment that spreads itself.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"unused_fragment", "{ dog { name } } fragment F on Dog { name }", "Fragment \"F\" is never used."},
    {"fragment_cycle", "{ dog { ...A } } fragment A on Dog { ...B } fragment B on Dog { ...A }",
     "Cannot spread fragment \"A\" within itself via \"B\"."},
    {"fragment_self", "{ dog { ...A } } fragment A on Dog { name ...A }",
     "Cannot spread fragment \"A\" within itself."},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationFragmentUse, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
