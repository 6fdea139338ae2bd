/*
 * Table cases for directive validation: an unknown name, a directive on a location it does not
 * allow, a non-repeatable directive used twice, and a missing required argument. Valid uses of
 * skip, include and defer are also covered. The missing-argument case gives only the start of the
 * message, which is enough since the table matches by substring.
 */
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {
namespace {

const VCase kCases[] = {
    {"unknown_directive", "{ dog @nope { name } }", "Unknown directive \"@nope\"."},
    {"misplaced_directive", "query @skip(if: true) { dog { name } }", "Directive \"@skip\" may not be used on QUERY."},
    {"duplicate_directive", "{ dog @skip(if: true) @skip(if: false) { name } }",
     "The directive \"@skip\" can only be used once at this location."},
    {"directive_missing_arg", "{ dog @include { name } }",
     "Directive \"@include\" argument \"if\" of type \"Boolean!\" is required"},
    {"defer_on_field", "{ dog @defer { name } }", "Directive \"@defer\" may not be used on FIELD."},
    {"directives", "query ($v: Boolean!) { hero @skip(if: $v) { name @include(if: true) } }", nullptr},
    {"defer", "{ hero { ... @defer { name } ...F @defer(label: \"x\") } } fragment F on Character { id }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidationDirectives, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace olvaris::gqlengine::validation
