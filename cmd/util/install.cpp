#include "cmd/util/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cmd/util/folders.h"
#include "cmd/util/service.h"
#include "cmd/util/settings.h"
#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/platform/folderacl/folderacl.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;
using utils::QuoteGo;

namespace {

Error CreateFolder(const std::string& folder) {
  return platform::folderacl::CreateDirectoryWithPermission(folder, platform::folderacl::kAdministratorsSid,
                                                            platform::folderacl::kGenericAll);
}

// Opens the new service program for reading; it must be a plain file.
utils::Result<utils::Fd> OpenSource(const std::string& source) {
  const std::string failed = "unable to open the file " + QuoteGo(source);
  utils::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return Error::Wrap(failed, utils::fs::ErrnoError("open", source, errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Error::Wrap(failed, utils::fs::ErrnoError("stat", source, errno));
  if (!S_ISREG(st.st_mode))
    return Error::Wrap(failed, utils::fs::ErrnoError("read", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return fd;
}

Error CheckFolders() {
  if (Error e = CheckOwnFolder("data", CurrentSettings().dataFolder)) return e;
  return CheckOwnFolder("installation", CurrentSettings().installationFolder);
}

// Everything that would stop the word, checked before anything changes.
Error CheckOwnership() {
  const std::string& data = CurrentSettings().dataFolder;
  const std::string& inst = CurrentSettings().installationFolder;
  if (Error e = CheckInstallationFolderIsOwn(inst)) return e;
  return CheckDataFolderIsOwn(data);
}

// A group other than root's that may write the installation folder can
// change the program that root runs.
void WarnAboutTheAdministratorsGroup() {
  auto gid = platform::folderacl::GroupForSid(platform::folderacl::kAdministratorsSid);
  if (gid && *gid != 0)
    log::Warn("the administrators group is not root's: its members may change the program that root runs", "group",
              std::to_string(*gid), "variable", platform::folderacl::kAdministratorsGroupEnv);
}

}  // namespace

Error copyFile(int sourceFd, const std::string& source, const std::string& target) {
  // Staged beside the target (same file system) under a name of the tool's
  // own, flushed to disk and renamed into place: the old program stays whole
  // until the new one is complete, whenever the copy stops.
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  const std::string base = target.substr(folder.size());
  std::string staged = folder + "." + base + ".tmp-XXXXXX";
  utils::Fd out(::mkostemp(staged.data(), O_CLOEXEC));
  if (out.fd < 0)
    return Error::Wrap("unable to create the file " + QuoteGo(target), utils::fs::ErrnoError("open", staged, errno));
  const std::string failed = "failed to copy " + QuoteGo(source) + " to destination " + QuoteGo(target);
  auto abandon = [&](Error cause) {
    ::unlink(staged.c_str());
    return Error::Wrap(failed, cause);
  };
  // Executable for the owner and the administrators; the folder's default
  // access list keeps everyone else out.
  if (::fchmod(out.fd, 0750) != 0) return abandon(utils::fs::ErrnoError("chmod", staged, errno));
  if (::lseek(sourceFd, 0, SEEK_SET) < 0) return abandon(utils::fs::ErrnoError("seek", source, errno));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(sourceFd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(utils::fs::ErrnoError("read", source, errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return abandon(utils::fs::ErrnoError("write", staged, errno));
      }
      done += w;
    }
  }
  if (::fsync(out.fd) != 0) return abandon(utils::fs::ErrnoError("sync", staged, errno));
  if (::close(out.Release()) != 0) return abandon(utils::fs::ErrnoError("close", staged, errno));
  if (::rename(staged.c_str(), target.c_str()) != 0) return abandon(utils::fs::ErrnoError("rename", target, errno));
  utils::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) (void)::fsync(dir.fd);  // the rename itself survives a power cut
  return {};
}

Error installService() {
  if (Error e = CheckFolders()) return e;
  const std::string& data = CurrentSettings().dataFolder;
  const std::string& inst = CurrentSettings().installationFolder;
  for (const auto& [what, path] : {std::pair<std::string, std::string>{"installation folder", inst},
                                   {"data folder", data},
                                   {"certificate authority path", GetEnv(kCaPathEnv)}})
    if (Error e = CheckUtf8(what, path)) return e;
  if (Error e = CheckApart(inst, data)) return e;
  if (Error e = CheckOwnership()) return e;

  // The new program is opened before anything of the old installation
  // changes: a missing or unreadable one leaves the installation and the
  // service as they are. Copying from the open file also works when the tool
  // runs from the installation folder itself.
  auto source = OpenSource(kServiceProgram);
  if (!source) return source.error();
  WarnAboutTheAdministratorsGroup();

  if (Error e = CreateFolder(data))
    return Error("error creating or modifying the data directory " + QuoteGo(data) + ": " + e.message());

  if (serviceExists()) {
    if (Error e = stopIfRunning()) return Error("failed to stop service before upgrade: " + e.message());
    struct stat st {};
    if (::stat(inst.c_str(), &st) != 0 && errno != ENOENT) {
      if (Error e = runCommand("remove")) return e;
    }
  }
  if (Error e = CheckProgramNotRunning()) return e;

  // Only the installation's own files are replaced, each whole: the old
  // installation runs until the new program and env.json are in place.
  if (Error e = CreateFolder(inst))
    return Error("error creating or modifying the instalation directory " + QuoteGo(inst) + ": " + e.message());
  if (Error e = copyFile(source->fd, kServiceProgram, inst + "/" + kServiceProgram)) return e;
  if (Error e = env::Create(inst, data, GetEnv(kCaPathEnv))) return e;
  return runCommand("install");
}

Error uninstall() {
  if (Error e = CheckFolders()) return e;
  const std::string& data = CurrentSettings().dataFolder;
  const std::string& inst = CurrentSettings().installationFolder;
  // Everything that would stop the removal halfway is checked first: a
  // folder the tool did not make, a file system mounted below one.
  if (Error e = CheckOwnership()) return e;
  for (const auto& folder : {inst, data}) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) continue;
    if (Error e = CheckNothingMountedBelow(folder))
      return Error("failed to remove " + QuoteGo(folder) + ": " + e.message());
  }
  if (Error e = stopIfRunning()) return e;
  if (Error e = CheckProgramNotRunning()) return e;
  // Also when no service exists the program ends with 0 and the folders go;
  // a program that cannot run at all (no installation folder) deletes nothing.
  if (Error e = runCommand("remove")) return e;
  if (Error e = RemoveAll(inst))
    return Error("failed to remove installation directory " + QuoteGo(inst) + ": " + e.message());
  if (Error e = RemoveAll(data)) return Error("failed to remove data directory " + QuoteGo(data) + ": " + e.message());
  return {};
}

}  // namespace olvaris::util
