#pragma once
// The install (and upgrade) and remove words.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::util {

// Prepares both folders with the administrators-only access list, replaces
// the installation folder's content with the service program from the
// working folder, writes a fresh env.json and has the program register the
// service. Over an existing service it stops it first and keeps the data.
utils::Error installService();

// Stops the service, has the service program delete it, and deletes both
// folders.
utils::Error uninstall();

// Copies the opened source (named `source` in errors) to a new `target`.
utils::Error copyFile(int sourceFd, const std::string& source, const std::string& target);

}  // namespace olvaris::util
