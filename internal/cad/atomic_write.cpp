#include "internal/cad/atomic_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace olvaris::cad {

namespace {

utils::Error SysError(std::string_view op, const std::string& path, int err) {
  return utils::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

AtomicWriteResult Fail(AtomicWriteStep step, utils::Error err) { return AtomicWriteResult{step, std::move(err)}; }

}  // namespace

AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  if (path.empty()) return Fail(AtomicWriteStep::Create, utils::Error("open : no such file or directory"));
  const std::string dir = DirOf(path);
  // Same folder, so the rename never crosses file systems.
  std::string tmp = dir + "/." + BaseOf(path) + ".tmp-XXXXXX";
  // mkstemp creates with O_EXCL and mode 0600: the file is never readable by
  // others, not even for a moment.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(AtomicWriteStep::Create, SysError("open", tmp, errno));

  auto abandon = [&](AtomicWriteStep step, utils::Error err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(step, std::move(err));
  };

  if (::fchmod(fd, mode) != 0) return abandon(AtomicWriteStep::Permissions, SysError("chmod", tmp, errno));

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(AtomicWriteStep::Write, SysError("write", tmp, errno));
    }
    p += n;
    left -= std::size_t(n);
  }
  if (::fsync(fd) != 0) return abandon(AtomicWriteStep::Write, SysError("sync", tmp, errno));
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Fail(AtomicWriteStep::Write, SysError("close", tmp, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Fail(AtomicWriteStep::Replace, SysError("rename", path, e));
  }
  // Make the rename itself durable. A failure here leaves a complete file in
  // place, so it is not reported.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace olvaris::cad
