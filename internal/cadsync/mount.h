#pragma once
// Connecting the CAD folder's network share before it is watched. On Linux a
// share is an SMB mount: the share path (UNC form) is mounted with mount.cifs
// below the data folder unless the mount table already holds it, and the
// configured folder is then read through the mount.
#include <chrono>
#include <functional>
#include <string>

#include "internal/utils/error.h"

namespace olvaris::cadsync {

struct ShareSettings {
  std::string mountinfoPath = "/proc/self/mountinfo";
  std::string mountProgram = "mount.cifs";
  std::string mountRoot;  // empty: the data folder's "shares" folder
  std::chrono::milliseconds timeout{3000};
  std::string credentialsDir;  // empty: the temp folder
};

// The settings ConnectShare uses (process-wide; hosts and tests change them).
void SetShareSettings(const ShareSettings& s);
ShareSettings CurrentShareSettings();

// Connects the share holding `path` and gives the local folder of `path`.
// The password is never logged and never part of an argument list or an
// error text.
utils::Result<std::string> ConnectShare(const std::string& path, const std::string& userName,
                                        const std::string& password);

// ConnectShare without the local folder.
utils::Error Mount(const std::string& path, const std::string& userName, const std::string& password);

// How the manager connects shares; the default is ConnectShare.
using MountFunc = std::function<utils::Result<std::string>(const std::string& path, const std::string& userName,
                                                           const std::string& password)>;

// The stored share password (standard base64 with padding) in plain text.
utils::Result<std::string> DeobfuscatePassword(const std::string& stored);

}  // namespace olvaris::cadsync
