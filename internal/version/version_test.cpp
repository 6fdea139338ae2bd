/*
 * Checks that the compiled-in version text matches the build's expected value and is non-empty.
 */
#include "internal/version/version.h"

#include <gtest/gtest.h>

TEST(Version, ComesFromTheBuild) {
  EXPECT_EQ(olvaris::version::OlvarisComponent, OLVARIS_EXPECTED_VERSION);
  EXPECT_FALSE(olvaris::version::OlvarisComponent.empty());
}
