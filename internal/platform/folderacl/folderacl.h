#pragma once
// Folder access lists on Linux: the Windows step "replace the folder's
// access list by one inherited entry for a SID, protected from the parent"
// as a POSIX access list. The folder's owner and the group that stands for
// the SID get the rights, its owning group and other users nothing; the same
// list is the folder's default list, so what is created inside inherits it,
// and it is applied at once to what the folder already holds.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::platform::folderacl {

// The built-in Administrators group and full control.
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;

// The group that stands for the Administrators SID: a group name or number
// in this variable, else root's group (0).
inline constexpr const char* kAdministratorsGroupEnv = "OLVARIS_ADMINISTRATORS_GROUP";

// The group for a SID text; only the Administrators SID has one.
utils::Result<gid_t> GroupForSid(std::string_view sid);

// Creates the folder and missing parents (an existing folder is fine), then
// replaces the access and default lists of the folder and of every folder
// and regular file below it. Symbolic links are not followed and other file
// systems mounted below are left alone. A file gets execute rights only
// when its owner had them, so programs stay runnable and data files do not
// become programs. The owner is not changed.
utils::Error CreateDirectoryWithPermission(const std::string& folder, std::string_view sid, std::uint32_t rights);

}  // namespace olvaris::platform::folderacl
