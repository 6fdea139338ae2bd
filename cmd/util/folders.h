#pragma once
// The folders the tool creates, replaces and deletes as root: what it
// accepts, and deleting one without leaving it.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::util {

// Refuses a folder that is empty, relative, the root folder, or a system
// folder or a parent of one (judged on the path as given and with its links
// resolved). `what` names it in the error ("installation", "data").
utils::Error checkOwnFolder(const std::string& what, const std::string& folder);

// Deletes the folder with everything in it; a missing folder is no failure.
// Links are removed, never followed. A file system mounted below the folder
// (a connected network share) is refused before anything is deleted.
utils::Error removeAll(const std::string& folder);

}  // namespace olvaris::util
