/*
 * Applies a POSIX access list to a folder tree so that the owner and one configured group get the
 * requested rights, and the owning group and other users get nothing. GroupForSid turns the SID
 * text into a group id. CreateDirectoryWithPermission creates the folder, opens it without
 * following links and records its device. It builds the folder list once and hands both to a
 * Walker. The Walker descends only through descriptors, opening each child relative to its
 * parent's descriptor. Folders get the shared list as their access and default list; each regular
 * file gets its own list, with execute rights kept only when the owner had them.
 */
#include "internal/platform/folderacl/folderacl.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "internal/utils/fd.h"
#include "internal/utils/fs.h"

namespace olvaris::platform::folderacl {

namespace {

using utils::Error;

// The error texts returned for any SID other than the Administrators SID and for a rights mask
// that grants nothing.
constexpr const char* kInvalidSid = "The security ID structure is invalid.";
constexpr const char* kInvalidParameter = "The parameter is incorrect.";

// Lets a unique_ptr release a list built by acl_init through acl_free.
struct AclDeleter {
  void operator()(void* p) const { acl_free(p); }
};
using Acl = std::unique_ptr<struct __acl_ext, AclDeleter>;

// rwx bits (4, 2, 1) of the rights mask.
unsigned PermBits(std::uint32_t rights) {
  // Full control wins outright, so kGenericAll gives rwx (7) whatever else is set; kGenericRead |
  // kGenericWrite alone gives 4 | 2 = 6.
  if (rights & kGenericAll) return 7;
  unsigned bits = 0;
  if (rights & kGenericRead) bits |= 4;
  if (rights & kGenericWrite) bits |= 2;
  if (rights & kGenericExecute) bits |= 1;
  return bits;
}

// The list is passed by reference because acl_create_entry may move it and update the caller's
// pointer. A qualifier is given only for the named-group entry. Any failing libacl call ends the
// function with false, and the entry may then be left half set.
bool AddEntry(acl_t& acl, acl_tag_t tag, unsigned bits, const gid_t* qualifier = nullptr) {
  acl_entry_t entry;
  acl_permset_t perms;
  if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
  if (qualifier != nullptr && acl_set_qualifier(entry, qualifier) != 0) return false;
  if (acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) return false;
  if ((bits & 4) && acl_add_perm(perms, ACL_READ) != 0) return false;
  if ((bits & 2) && acl_add_perm(perms, ACL_WRITE) != 0) return false;
  if ((bits & 1) && acl_add_perm(perms, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, perms) == 0;
}

// owner and group `admins` get `bits`; the owning group and others nothing.
Acl MakeAcl(gid_t admins, unsigned bits) {
  // acl_create_entry may move the list, so it is owned only once complete.
  acl_t acl = acl_init(5);
  // Five entries follow, so the list is made for five. The mask carries `bits` too, so the named
  // group's effective rights equal `bits`. The list is freed here on any failure, because it is
  // not yet owned.
  if (acl == nullptr) return nullptr;
  if (!AddEntry(acl, ACL_USER_OBJ, bits) || !AddEntry(acl, ACL_GROUP_OBJ, 0) ||
      !AddEntry(acl, ACL_GROUP, bits, &admins) || !AddEntry(acl, ACL_MASK, bits) || !AddEntry(acl, ACL_OTHER, 0) ||
      acl_valid(acl) != 0) {
    acl_free(acl);
    return nullptr;
  }
  return Acl(acl);
}

// State shared by one walk: the group id, the folder's rights bits, the device of the top folder
// (used so no other mount is entered), and the folder list built once and reused for every folder.
struct Walker {
  gid_t admins;
  unsigned bits;
  dev_t device;
  Acl folderAcl;

  Error SetAccess(int fd, const std::string& path, acl_t acl) {
    if (acl_set_fd(fd, acl) != 0) return utils::fs::ErrnoError("set access list of", path, errno);
    return {};
  }

  // The default list has no descriptor call; the descriptor's own name in
  // /proc names exactly the folder opened, whatever happens to the path.
  Error SetDefault(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, folderAcl.get()) != 0)
      return utils::fs::ErrnoError("set default access list of", path, errno);
    return {};
  }

  Error File(int fd, const std::string& path, const struct stat& st) {
    // A file whose owner lacks execute keeps only read and write. For example, mode 0644 with bits
    // 7 gets 6 (rw-), and mode 0755 keeps 7.
    const unsigned fileBits = (st.st_mode & S_IXUSR) ? bits : (bits & 6u);
    Acl acl = MakeAcl(admins, fileBits);
    // A failed list build may leave errno at zero; EINVAL then stands in so the error still
    // carries a reason.
    if (!acl) return utils::fs::ErrnoError("make access list for", path, errno ? errno : EINVAL);
    return SetAccess(fd, path, acl.get());
  }

  Error Folder(int fd, const std::string& path) {
    if (Error e = SetAccess(fd, path, folderAcl.get())) return e;
    if (Error e = SetDefault(fd, path)) return e;
    // fdopendir takes over the descriptor it is given and closedir later closes it. A duplicate is
    // handed over so that `fd` stays open for fstatat and openat below and for the caller.
    const int listFd = ::dup(fd);
    if (listFd < 0) return utils::fs::ErrnoError("open", path, errno);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
      const int e = errno;
      ::close(listFd);
      return utils::fs::ErrnoError("open", path, e);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (dirent* de = ::readdir(dir)) {
      const std::string name = de->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    if (errno != 0) return utils::fs::ErrnoError("read folder", path, errno);
    // The whole listing is read before any child is changed or descended into.
    for (const auto& name : names) {
      const std::string child = path + "/" + name;
      struct stat st {};
      // Without following links, a symbolic link reports as a link and fails the folder-or-file
      // test below, so it is skipped.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return utils::fs::ErrnoError("stat", child, errno);
      }
      // Links are not followed, other file systems (mounted shares) not entered.
      if (st.st_dev != device || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
      // O_NOFOLLOW makes the open fail if the name became a link after the stat. O_NONBLOCK keeps
      // a regular file that was swapped for a FIFO from blocking the open.
      const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK);
      utils::Fd cfd(::openat(fd, name.c_str(), flags));
      if (cfd.fd < 0) {
        if (errno == ENOENT) continue;
        return utils::fs::ErrnoError("open", child, errno);
      }
      // Device and type are checked again on what was actually opened, since the name may have
      // changed between fstatat and openat.
      struct stat cst {};
      if (::fstat(cfd.fd, &cst) != 0) return utils::fs::ErrnoError("stat", child, errno);
      if (cst.st_dev != device) continue;
      Error e = S_ISDIR(cst.st_mode)   ? Folder(cfd.fd, child)
                : S_ISREG(cst.st_mode) ? File(cfd.fd, child, cst)
                                       : Error();
      if (e) return e;
    }
    return {};
  }
};

}  // namespace

// An unset or empty variable gives group 0. A text that parses whole as a number is used as the
// id, so "4242" gives 4242. Anything else, such as "12ab", is looked up as a group name.
utils::Result<gid_t> GroupForSid(std::string_view sid) {
  if (sid != kAdministratorsSid) return Error(kInvalidSid);
  const char* configured = std::getenv(kAdministratorsGroupEnv);
  if (configured == nullptr || *configured == '\0') return gid_t(0);
  const std::string_view text(configured);
  unsigned long number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && end == text.data() + text.size()) return gid_t(number);
  std::vector<char> buf(16384);
  group g{};
  group* found = nullptr;
  // A nonzero return (including a buffer too small for the entry) or no match both produce the
  // same unknown-group error.
  const int rc = ::getgrnam_r(configured, &g, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr)
    return Error("unknown administrators group " + std::string(text) + " in " + kAdministratorsGroupEnv);
  return found->gr_gid;
}

utils::Error CreateDirectoryWithPermission(const std::string& folder, std::string_view sid, std::uint32_t rights) {
  std::error_code ec;
  // An empty path is refused with ENOENT, which the test expects as "mkdir : No such file or
  // directory".
  if (folder.empty()) return utils::fs::ErrnoError("mkdir", folder, ENOENT);
  // An existing folder is not an error; a path below a regular file fails here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error("mkdir " + folder + ": " + ec.message());
  auto admins = GroupForSid(sid);
  if (!admins) return admins.error();
  // A mask with none of the four generic bits gives 0 and is refused.
  const unsigned bits = PermBits(rights);
  if (bits == 0) return Error(kInvalidParameter);

  // O_NOFOLLOW with O_DIRECTORY refuses a link standing in place of the folder, so the list is
  // never applied to a link's target.
  utils::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return utils::fs::ErrnoError("open", folder, errno);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return utils::fs::ErrnoError("stat", folder, errno);
  Walker w{*admins, bits, st.st_dev, MakeAcl(*admins, bits)};
  if (!w.folderAcl) return utils::fs::ErrnoError("make access list for", folder, errno ? errno : EINVAL);
  return w.Folder(fd.fd, folder);
}

}  // namespace olvaris::platform::folderacl
