#include "internal/utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace olvaris::utils {

namespace {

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

}  // namespace

AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  const std::string dir = DirOf(path);
  // Same folder, so the rename never crosses file systems.
  std::string tmp = dir + "/." + BaseOf(path) + ".tmp-XXXXXX";
  auto fail = [&](AtomicWriteStep step, const char* op, int err) { return AtomicWriteResult{step, op, tmp, err}; };
  // mkstemp creates with O_EXCL and mode 0600: the file is never readable by
  // others, not even for a moment.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(AtomicWriteStep::Create, "open", errno);

  auto abandon = [&](AtomicWriteStep step, const char* op) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(step, op, err);
  };

  if (::fchmod(fd, mode) != 0) return abandon(AtomicWriteStep::Permissions, "chmod");

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(AtomicWriteStep::Write, "write");
    }
    p += n;
    left -= std::size_t(n);
  }
  if (::fsync(fd) != 0) return abandon(AtomicWriteStep::Write, "sync");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(AtomicWriteStep::Write, "close", err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(AtomicWriteStep::Replace, "rename", err);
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

}  // namespace olvaris::utils
