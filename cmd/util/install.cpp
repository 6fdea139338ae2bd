#include "cmd/util/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/util/folders.h"
#include "cmd/util/service.h"
#include "cmd/util/settings.h"
#include "internal/env/env.h"
#include "internal/platform/folderacl/folderacl.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;
using utils::QuoteGo;

namespace {

Error createFolder(const std::string& folder) {
  return platform::folderacl::CreateDirectoryWithPermission(folder, platform::folderacl::kAdministratorsSid,
                                                            platform::folderacl::kGenericAll);
}

// Opens the new service program for reading; it must be a plain file.
utils::Result<utils::Fd> openSource(const std::string& source) {
  const std::string failed = "unable to open the file " + QuoteGo(source);
  utils::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return Error::Wrap(failed, utils::fs::ErrnoError("open", source, errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Error::Wrap(failed, utils::fs::ErrnoError("stat", source, errno));
  if (!S_ISREG(st.st_mode))
    return Error::Wrap(failed, utils::fs::ErrnoError("read", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return fd;
}

Error checkFolders() {
  if (Error e = checkOwnFolder("data", settings().dataFolder)) return e;
  return checkOwnFolder("installation", settings().installationFolder);
}

}  // namespace

Error copyFile(int sourceFd, const std::string& source, const std::string& target) {
  // Executable for the owner and the administrators; the folder's default
  // access list keeps everyone else out.
  utils::Fd out(::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (out.fd < 0)
    return Error::Wrap("unable to create the file " + QuoteGo(target), utils::fs::ErrnoError("open", target, errno));
  const std::string failed = "failed to copy " + QuoteGo(source) + " to destination " + QuoteGo(target);
  if (::lseek(sourceFd, 0, SEEK_SET) < 0) return Error::Wrap(failed, utils::fs::ErrnoError("seek", source, errno));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(sourceFd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Wrap(failed, utils::fs::ErrnoError("read", source, errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::Wrap(failed, utils::fs::ErrnoError("write", target, errno));
      }
      done += w;
    }
  }
  return {};
}

Error installService() {
  if (Error e = checkFolders()) return e;
  const std::string& data = settings().dataFolder;
  const std::string& inst = settings().installationFolder;

  if (Error e = createFolder(data))
    return Error("error creating or modifying the data directory " + QuoteGo(data) + ": " + e.message());

  // The new program is opened before anything of the old installation goes:
  // a missing or unreadable one leaves the installation and the service as
  // they are. Copying from the open file also works when the tool runs from
  // the installation folder itself.
  auto source = openSource(kServiceProgram);
  if (!source) return source.error();

  if (serviceExists()) {
    if (Error e = stopIfRunning()) return Error("failed to stop service before upgrade: " + e.message());
    struct stat st {};
    if (::stat(inst.c_str(), &st) != 0 && errno != ENOENT) {
      if (Error e = runCommand("remove")) return e;
    }
  }

  if (Error e = removeAll(inst)) return Error("failed to remove " + QuoteGo(inst) + ": " + e.message());
  if (Error e = createFolder(inst))
    return Error("error creating or modifying the instalation directory " + QuoteGo(inst) + ": " + e.message());
  if (Error e = copyFile(source->fd, kServiceProgram, inst + "/" + kServiceProgram)) return e;
  if (Error e = env::Create(inst, data, getEnv(kCaPathEnv))) return e;
  return runCommand("install");
}

Error uninstall() {
  if (Error e = checkFolders()) return e;
  const std::string& data = settings().dataFolder;
  const std::string& inst = settings().installationFolder;
  if (Error e = stopIfRunning()) return e;
  // Also when no service exists the program ends with 0 and the folders go;
  // a program that cannot run at all (no installation folder) deletes nothing.
  if (Error e = runCommand("remove")) return e;
  if (Error e = removeAll(inst))
    return Error("failed to remove installation directory " + QuoteGo(inst) + ": " + e.message());
  if (Error e = removeAll(data)) return Error("failed to remove data directory " + QuoteGo(data) + ": " + e.message());
  return {};
}

}  // namespace olvaris::util
