#pragma once
// The folders the tool creates, replaces and deletes as root: what it
// accepts, what it recognises as its own, and deleting one without leaving
// it.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::util {

// Refuses a folder that is empty, relative, the root folder, or a system
// folder or a parent of one (judged on the path as given and with its links
// resolved). `what` names it in the error ("installation", "data").
utils::Error CheckOwnFolder(const std::string& what, const std::string& folder);

// The tool empties, replaces into or deletes only folders it made. An
// installation folder is its own when it is missing, empty, holds the
// service program and env.json, or holds nothing but the tool's own files
// (an install that was cut short). A data folder is its own when it is
// missing, empty, or holds CAD.json, snapshots.json or logs. Anything else
// is refused, with its contents untouched.
utils::Error CheckInstallationFolderIsOwn(const std::string& folder);
utils::Error CheckDataFolderIsOwn(const std::string& folder);

// Refuses a data folder that is the installation folder or lies inside it,
// and an installation folder inside the data folder: replacing or deleting
// one would take the other with it.
utils::Error CheckApart(const std::string& installation, const std::string& data);

// Refuses a folder with a file system mounted anywhere below it (a connected
// share, a bind mount of the same file system), read from the mount table.
utils::Error CheckNothingMountedBelow(const std::string& folder, const std::string& mountinfo = "/proc/self/mountinfo");

// Refuses text that is not UTF-8: env.json holds JSON text, and a byte that
// cannot be written there would send the service to another folder.
utils::Error CheckUtf8(const std::string& what, const std::string& path);

// Deletes the folder with everything in it; a missing folder is no failure.
// Links are removed, never followed. A file system mounted below the folder
// (a connected network share) is refused before anything is deleted.
utils::Error RemoveAll(const std::string& folder);

}  // namespace olvaris::util
