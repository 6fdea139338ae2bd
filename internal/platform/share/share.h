#pragma once
// Network shares on Linux: which SMB shares are connected (the CIFS mounts
// of the mount table) and connecting one with mount.cifs. The password goes
// to mount.cifs in a credentials file readable only by us, never on a
// command line, and the file is removed as soon as the program has ended.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::platform::share {

// A share path in UNC form, "\\host\share\sub" or "//host/share/sub".
struct UncPath {
  std::string host;
  std::string share;
  std::vector<std::string> rest;  // folders below the share

  // "//host/share", the form mount.cifs and the mount table use.
  std::string Root() const;
  // "//host/share/sub/..."
  std::string Text() const;
  // host, share, then rest.
  std::vector<std::string> Components() const;
};

// Accepts either separator (not mixed within the host and share part),
// ignores repeated and trailing separators below the share; refuses other
// forms, empty host or share, "." and ".." elements and control characters.
utils::Result<UncPath> ParseUncPath(std::string_view path);

// One connected share: the mounted source ("//host/share[/sub]") and where
// it is mounted.
struct Connected {
  std::string source;
  std::string mountPoint;
  std::string fsType;
};

// Every mount of a mountinfo text, whatever its type, escapes decoded.
std::vector<Connected> ParseMounts(std::string_view text);
utils::Result<std::vector<Connected>> ListMounts(const std::string& mountinfoPath = "/proc/self/mountinfo");

// The CIFS/SMB3 mounts of a mountinfo text (as in /proc/self/mountinfo),
// with its octal escapes decoded.
std::vector<Connected> ParseMountInfo(std::string_view text);
// Reads and parses the mountinfo file.
utils::Result<std::vector<Connected>> ListConnected(const std::string& mountinfoPath = "/proc/self/mountinfo");

// The local folder for `path` when a listed share equals it or contains it
// as a whole-path prefix ("//h/s" covers "//h/s" and "//h/s/a", not
// "//h/s2"); letter case counts. Empty when none covers it.
std::string LocalPathFor(const std::vector<Connected>& listed, const UncPath& path);

// A mount point for the share below `root`: one folder per host and share,
// its name made only of safe characters.
std::string MountPointFor(const std::string& root, const UncPath& path);

struct ConnectOptions {
  std::string mountProgram = "mount.cifs";
  std::chrono::milliseconds timeout{3000};  // then the program is killed
  std::string credentialsDir;               // where the credentials file is made; empty: the temp folder
};

struct ConnectOutcome {
  utils::Error error;
  bool timedOut = false;
};

// Mounts path.Root() on `mountPoint` (created when missing). A user name of
// the form DOMAIN\user is split into domain and user. The error text never
// holds the password.
ConnectOutcome Connect(const UncPath& path, const std::string& mountPoint, const std::string& user,
                       const std::string& password, const ConnectOptions& options = {});

}  // namespace olvaris::platform::share
