#include "internal/version/version.h"

#ifndef OLVARIS_VERSION_TEXT
#error "OLVARIS_VERSION_TEXT must be set by the build"
#endif

namespace olvaris::version {

// Constant-initialised, so it is usable from any static initialiser.
const std::string_view OlvarisComponent = OLVARIS_VERSION_TEXT;

}  // namespace olvaris::version
