/*
 * Checks the folders the tool installs into or deletes, and removes them. Paths are compared after
 * lexical normalisation and, where links may lead elsewhere, after resolution with
 * weakly_canonical. A folder is refused when it is, or holds, the root, a listed system folder or
 * the service database. A folder already in use must look like one the tool made, the installation
 * and data folders must lie apart, and RemoveAll deletes a folder only when no other file system
 * is mounted below it.
 */
#include "cmd/util/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/util/settings.h"
#include "internal/platform/service_control.h"
#include "internal/platform/share/share.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"
#include "internal/utils/utf8.h"

namespace olvaris::util {

namespace fs = std::filesystem;
using utils::Error;

namespace {

// Folders of the system that the component's folders may lie below but
// never be or hold.
constexpr std::string_view kSystemFolders[] = {
    "/bin",      "/boot",      "/dev", "/etc",     "/home",    "/lib",     "/lib32",     "/lib64",
    "/libx32",   "/media",     "/mnt", "/opt",     "/proc",    "/root",    "/run",       "/sbin",
    "/srv",      "/sys",       "/tmp", "/usr",     "/usr/bin", "/usr/lib", "/usr/local", "/usr/local/bin",
    "/usr/sbin", "/usr/share", "/var", "/var/lib", "/var/log", "/var/tmp",
};

// `parent` is `child` or one of its parents (whole path elements).
bool Holds(std::string_view parent, std::string_view child) {
  // Both paths must be normalised without a trailing slash; "/usr" then holds "/usr/bin" but not
  // "/usrx".
  if (parent == "/") return true;
  return child == parent ||
         (child.size() > parent.size() && child.substr(0, parent.size()) == parent && child[parent.size()] == '/');
}

std::string Normal(const fs::path& p) {
  // "/a/b/../c/" becomes "/a/c/" and then "/a/c"; "/" stays as it is because of the size check.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Error CheckPath(const std::string& what, const std::string& given, const std::string& path) {
  const std::string quoted = utils::QuoteGo(given);
  if (path == "/") return Error(what + " folder " + quoted + " is the root folder");
  // The first listed folder held decides the message; "/usr" comes before "/usr/bin", so the path
  // "/usr" is reported as being that system folder. A path below one, such as "/opt/x", holds none
  // and passes.
  for (const auto sys : kSystemFolders) {
    if (Holds(path, sys)) {
      if (path == sys) return Error(what + " folder " + quoted + " is the system folder " + std::string(sys));
      return Error(what + " folder " + quoted + " holds the system folder " + std::string(sys));
    }
  }
  // Deleting it must not take the records of the services with it.
  const std::string db = Normal(platform::ServiceDatabasePath());
  if (Holds(path, db)) return Error(what + " folder " + quoted + " holds the service database " + db);
  return {};
}

// The path with its links resolved as far as it exists, normalised.
std::string Resolved(const std::string& folder) {
  std::error_code ec;
  // If resolution fails, the given path is used lexically instead of failing.
  const fs::path real = fs::weakly_canonical(folder, ec);
  return Normal(ec ? fs::path(folder) : real);
}

// The folder's entries, or nullopt for a missing folder; an error for
// anything else that is no folder.
utils::Result<std::vector<std::string>> EntriesOf(const std::string& what, const std::string& folder, bool& missing) {
  // The header comment speaks of nullopt, but a missing folder gives an empty list with `missing`
  // set. Callers here ignore the flag, so a missing folder counts as empty.
  missing = false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::vector<std::string>{};
    }
    return utils::fs::ErrnoError("lstat", folder, errno);
  }
  // A link in the folder's place could lead anywhere.
  if (!S_ISDIR(st.st_mode)) return Error(what + " folder " + utils::QuoteGo(folder) + " is not a folder");
  std::vector<std::string> out;
  std::error_code ec;
  // Reading stops at the first error, and the entries read so far are dropped with it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  if (ec) return Error("read folder " + folder + ": " + ec.message());
  return out;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// What the tool itself leaves in the installation folder: the program,
// env.json, their staged copies of an install that was cut short, and the
// program's instance lock.
bool OwnInstallationEntry(std::string_view name) {
  if (name == kServiceProgram || name == "env.json" || name == kInstanceLockFile) return true;
  constexpr std::string_view kStaged[] = {".QuembraOlvaris.tmp-", ".env.json.tmp-"};
  for (const std::string_view prefix : kStaged)
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace

Error CheckInstallationFolderIsOwn(const std::string& folder) {
  bool missing = false;
  auto names = EntriesOf("installation", folder, missing);
  if (!names) return names.error();
  // With both the program and env.json present, the folder counts as an earlier installation
  // whatever else it holds; otherwise every entry must be something the tool leaves.
  if (Contains(*names, kServiceProgram) && Contains(*names, "env.json")) return {};
  for (const auto& n : *names)
    if (!OwnInstallationEntry(n))
      return Error("installation folder " + utils::QuoteGo(folder) +
                   " is not empty and holds no earlier installation (" + kServiceProgram +
                   " and env.json); nothing in it was changed");
  return {};
}

Error CheckDataFolderIsOwn(const std::string& folder) {
  bool missing = false;
  auto names = EntriesOf("data", folder, missing);
  if (!names) return names.error();
  // Empty, or holding any one of the three markers.
  if (names->empty() || Contains(*names, "CAD.json") || Contains(*names, "snapshots.json") || Contains(*names, "logs"))
    return {};
  return Error("data folder " + utils::QuoteGo(folder) +
               " is not empty and holds no earlier data folder (CAD.json, snapshots.json or logs); nothing in it "
               "was changed");
}

Error CheckApart(const std::string& installation, const std::string& data) {
  // First lexically, then resolved, so a link that puts one folder inside the other is caught too.
  // Lexically, "/srv/a" and "/srv/a/../a/d" give "/srv/a/d", which lies inside.
  for (const auto& [i, d] : {std::pair{Normal(installation), Normal(data)}, {Resolved(installation), Resolved(data)}}) {
    if (i == d)
      return Error("data folder " + utils::QuoteGo(data) + " is the installation folder " +
                   utils::QuoteGo(installation));
    if (Holds(i, d))
      return Error("data folder " + utils::QuoteGo(data) + " lies inside the installation folder " +
                   utils::QuoteGo(installation));
    if (Holds(d, i))
      return Error("installation folder " + utils::QuoteGo(installation) + " lies inside the data folder " +
                   utils::QuoteGo(data));
  }
  return {};
}

Error CheckNothingMountedBelow(const std::string& folder, const std::string& mountinfo) {
  auto mounts = platform::share::ListMounts(mountinfo);
  if (!mounts) return mounts.error();
  const std::string real = Resolved(folder);
  for (const auto& m : *mounts) {
    const std::string point = Normal(m.mountPoint);
    // Only mounts strictly below are refused; the folder may itself be a mount point.
    if (point != real && Holds(real, point)) return Error(point + " is a mounted file system; unmount it first");
  }
  return {};
}

Error CheckUtf8(const std::string& what, const std::string& path) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < path.size();) {
    // DecodeRune gives the length of the character at i, or 0 for bytes that are not valid UTF-8.
    // An empty path passes.
    const std::size_t n = utils::DecodeRune(path, i, cp);
    if (n == 0)
      return Error(what + " " + utils::QuoteGo(path) + " is not valid UTF-8; use a path of UTF-8 characters only");
    i += n;
  }
  return {};
}

Error CheckOwnFolder(const std::string& what, const std::string& folder) {
  if (folder.empty()) return Error(what + " folder is not set");
  if (folder[0] != '/') return Error(what + " folder " + utils::QuoteGo(folder) + " is not an absolute path");
  // Checked twice: "/srv/../etc" fails on the normalised path, and a link "/srv/x" leading to
  // "/etc" fails on the resolved one. Unlike Resolved, a failed resolution refuses the folder.
  if (Error e = CheckPath(what, folder, Normal(folder))) return e;
  // A link on the way may lead somewhere else altogether.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return Error(what + " folder " + utils::QuoteGo(folder) + ": " + ec.message());
  return CheckPath(what, folder, Normal(real));
}

Error RemoveAll(const std::string& folder) {
  struct stat top {};
  // lstat does not follow a link, so a link or file in the folder's place skips the mount checks
  // and is removed itself. A folder that does not exist counts as removed.
  if (::lstat(folder.c_str(), &top) != 0) {
    if (errno == ENOENT) return {};
    return utils::fs::ErrnoError("lstat", folder, errno);
  }
  if (S_ISDIR(top.st_mode)) {
    if (Error e = CheckNothingMountedBelow(folder)) return e;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      // Each entry's device is compared with the top folder's, catching mounts that mountinfo did
      // not list. Entries that vanish or cannot be examined are skipped.
      if (st.st_dev != top.st_dev) return Error(it->path().string() + " is a mounted file system; unmount it first");
    }
    if (ec) return Error("read folder " + folder + ": " + ec.message());
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return Error("remove " + folder + ": " + ec.message());
  return {};
}

}  // namespace olvaris::util
