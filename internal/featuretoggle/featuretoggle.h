#pragma once
// Switches for unfinished features, read from the environment on every call.
#include <string>

namespace olvaris::featuretoggle {

inline constexpr const char* kConnectionFileVariable = "OLVARIS_CONNECTION_FILE";
inline constexpr const char* kAllFeaturesVariable = "OLVARIS_ALL_FEATURES";

// True when the variable is exactly "true", else when OLVARIS_ALL_FEATURES
// is exactly "true".
bool IsEnabled(const std::string& variable);

// The connection-file feature (and the enabled test of its web page).
bool ConnectionFile();

}  // namespace olvaris::featuretoggle
