#include "cmd/util/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "internal/platform/service_control.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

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
bool holds(std::string_view parent, std::string_view child) {
  if (parent == "/") return true;
  return child == parent ||
         (child.size() > parent.size() && child.substr(0, parent.size()) == parent && child[parent.size()] == '/');
}

std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Error checkPath(const std::string& what, const std::string& given, const std::string& path) {
  const std::string quoted = utils::QuoteGo(given);
  if (path == "/") return Error(what + " folder " + quoted + " is the root folder");
  for (const auto sys : kSystemFolders) {
    if (holds(path, sys)) {
      if (path == sys) return Error(what + " folder " + quoted + " is the system folder " + std::string(sys));
      return Error(what + " folder " + quoted + " holds the system folder " + std::string(sys));
    }
  }
  // Deleting it must not take the records of the services with it.
  const std::string db = normal(platform::ServiceDatabasePath());
  if (holds(path, db)) return Error(what + " folder " + quoted + " holds the service database " + db);
  return {};
}

}  // namespace

Error checkOwnFolder(const std::string& what, const std::string& folder) {
  if (folder.empty()) return Error(what + " folder is not set");
  if (folder[0] != '/') return Error(what + " folder " + utils::QuoteGo(folder) + " is not an absolute path");
  if (Error e = checkPath(what, folder, normal(folder))) return e;
  // A link on the way may lead somewhere else altogether.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return Error(what + " folder " + utils::QuoteGo(folder) + ": " + ec.message());
  return checkPath(what, folder, normal(real));
}

Error removeAll(const std::string& folder) {
  struct stat top {};
  if (::lstat(folder.c_str(), &top) != 0) {
    if (errno == ENOENT) return {};
    return utils::fs::ErrnoError("lstat", folder, errno);
  }
  if (S_ISDIR(top.st_mode)) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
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
