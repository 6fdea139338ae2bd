#include "internal/snapshots/fsutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/utils/atomic_file.h"

namespace olvaris::snapshots {

utils::Error osError(std::string_view op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return utils::Error(std::string(op) + " " + path + ": " + reason);
}

utils::Error readWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return osError("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(data);
  return {};
}

utils::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const utils::AtomicWriteResult r = utils::WriteFileAtomic(path, data, mode);
  if (!r) return {};
  // Only a failed chmod names the temporary file.
  return osError(r.op, r.failedStep == utils::AtomicWriteStep::Permissions ? r.tempPath : path, r.errnum);
}

}  // namespace olvaris::snapshots
