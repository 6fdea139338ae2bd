/*
 * Reads feature switches from the environment on each call; a switch is on when its own variable,
 * or the all-features variable, is exactly "true".
 */
#include "internal/featuretoggle/featuretoggle.h"

#include <cstdlib>
#include <cstring>

namespace olvaris::featuretoggle {

namespace {

bool IsTrue(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "true") == 0;
}

}  // namespace

bool IsEnabled(const std::string& variable) { return IsTrue(variable.c_str()) || IsTrue(kAllFeaturesVariable); }

bool ConnectionFile() { return IsEnabled(kConnectionFileVariable); }

}  // namespace olvaris::featuretoggle
