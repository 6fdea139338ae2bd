#pragma once
// XML dispatch files: the six mappings are element paths from the root; the
// incident element is their longest common prefix, and each incident becomes
// one row per combination of its repeated elements.
#include <cstddef>
#include <string>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::cad {

// "no common incident path found in CAD config"
const utils::Error& ErrNoCommonIncidentPath();

// Rows one incident may make at most.
inline constexpr std::size_t kMaxCombinations = 5000;
// Element levels a file may nest (the root is one): deeper files are refused.
inline constexpr std::size_t kMaxXmlDepth = 256;

// The names shared at the front of all mapping paths (split at ">"), or
// ErrNoCommonIncidentPath(). Logs the path it found.
utils::Result<std::vector<std::string>> commonIncidentPath(const std::vector<std::string>& mappingPaths);

// Splits an element path at ">" (an empty path is one empty name).
std::vector<std::string> SplitElementPath(const std::string& path);

}  // namespace olvaris::cad
