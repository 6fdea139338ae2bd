#pragma once
// The component's version text, fixed at build time (CMake cache variable
// OLVARIS_VERSION).
#include <string_view>

namespace olvaris::version {

extern const std::string_view OlvarisComponent;

}  // namespace olvaris::version
