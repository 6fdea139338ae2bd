// The table test that each rule's cases in validation/ instantiate, and
// what holds across the rules: the error limit and choosing the operation.
#include "internal/gqlengine/validation/testing/rule_table.h"

namespace olvaris::gqlengine::validation {

// Each case runs Prepare on its query against the shared test schema. A case with a null error
// expects no errors and a prepared document. Any other case expects its error text to appear
// somewhere in the joined messages, and expects no document.
TEST_P(ValidationTable, Rule) {
  const auto& c = GetParam();
  auto r = Prepare(*gqlengine::testing::TestSchema(), c.query);
  std::string all;
  // Joining every message with newlines lets a case match by substring. It also puts the full
  // error list in the failure output.
  for (const auto& e : r.errors) all += e.message + "\n";
  if (!c.error) {
    EXPECT_TRUE(r.errors.empty()) << all;
    EXPECT_TRUE(r.document);
  } else {
    EXPECT_NE(all.find(c.error), std::string::npos) << "got: " << all;
    EXPECT_FALSE(r.document);
  }
}

namespace {

const VCase kCases[] = {
    {"simple", "{ hero { id name } }", nullptr},
};

INSTANTIATE_TEST_SUITE_P(GqlValidation, ValidationTable, ::testing::ValuesIn(kCases), CaseName);

TEST(GqlValidation, StopsAfterAHundredErrors) {
  std::string q = "{";
  // Builds one selection of 20000 fields, f0 through f19999. Each would fail as unknown on Query,
  // so the error limit, not the document, decides how many errors come back.
  for (int i = 0; i < 20000; ++i) q += " f" + std::to_string(i);
  q += " }";
  auto r = Prepare(*gqlengine::testing::TestSchema(), q, {}, ParseOptions{});
  // With the default options the test expects 100 field errors, for f0 through f99, and then one
  // closing error. That makes 101 in all.
  ASSERT_EQ(r.errors.size(), 101u);
  EXPECT_EQ(r.errors[99].message, "Cannot query field \"f99\" on type \"Query\".");
  EXPECT_EQ(r.errors[100].message, "Too many validation errors, error limit reached. Validation aborted.");
  // The limit error is raised outside any node, so it carries no location.
  EXPECT_TRUE(r.errors[100].locations.empty());
  // The locations of errors deep in a long document are exact.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "\n";
  auto far = Prepare(*gqlengine::testing::TestSchema(), "{" + lines + "echo(s: \"\xC3\xA9\xC3\xA9\") nope }", {},
                     ParseOptions{});
  ASSERT_EQ(far.errors.size(), 1u);
  EXPECT_EQ(far.errors[0].locations.at(0), (Location{5001, 15}));
}

TEST(GqlValidation, SelectOperation) {
  // Two named operations make a valid document. An operation is then chosen by name, with the
  // error cases following.
  auto r = Prepare(*gqlengine::testing::TestSchema(), "query A { dog { name } } query B { dog { name } }");
  ASSERT_TRUE(r.document);
  auto b = r.document->SelectOperation("B");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->name, "B");
  // An empty name is rejected as soon as the document holds more than one operation.
  auto unnamed = r.document->SelectOperation("");
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error().message(), "Must provide operation name if query contains multiple operations.");
  auto unknown = r.document->SelectOperation("C");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown operation named \"C\".");
}

}  // namespace
}  // namespace olvaris::gqlengine::validation
