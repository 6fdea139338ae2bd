/*
 * Checks that the connection-file switch and IsEnabled follow the environment exactly and are
 * re-read on each call.
 */
#include "internal/featuretoggle/featuretoggle.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace olvaris::featuretoggle;

TEST(FeatureToggle, ExactTrueOnEveryCall) {
  struct Case {
    const char* own;  // nullptr: unset
    const char* all;
    bool want;
  };
  // Only the exact lower-case "true" counts. "false" in the switch's own variable is overridden
  // when the all-features variable is "true".
  const Case cases[] = {
      {nullptr, nullptr, false}, {"true", nullptr, true}, {nullptr, "true", true}, {"TRUE", nullptr, false},
      {"True", nullptr, false},  {"1", nullptr, false},   {"yes", "1", false},     {"TRUE", "true", true},
      {" true", nullptr, false}, {"", nullptr, false},    {"false", "true", true},
  };
  for (const auto& c : cases) {
    if (c.own)
      setenv(kConnectionFileVariable, c.own, 1);
    else
      unsetenv(kConnectionFileVariable);
    if (c.all)
      setenv(kAllFeaturesVariable, c.all, 1);
    else
      unsetenv(kAllFeaturesVariable);
    EXPECT_EQ(ConnectionFile(), c.want) << (c.own ? c.own : "(unset)") << " / " << (c.all ? c.all : "(unset)");
    EXPECT_EQ(IsEnabled(kConnectionFileVariable), c.want);
  }
  unsetenv(kConnectionFileVariable);
  unsetenv(kAllFeaturesVariable);
  // With both variables unset, an unrelated variable is off until set to "true", and setting it
  // leaves ConnectionFile off.
  EXPECT_FALSE(IsEnabled("OLVARIS_SOMETHING_ELSE"));
  setenv("OLVARIS_SOMETHING_ELSE", "true", 1);
  EXPECT_TRUE(IsEnabled("OLVARIS_SOMETHING_ELSE"));
  EXPECT_FALSE(ConnectionFile());
  unsetenv("OLVARIS_SOMETHING_ELSE");
}
