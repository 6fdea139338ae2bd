#include "internal/utils/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace olvaris::utils {

int ReadWholeFile(const std::string& path, std::string& out, const char** failedOp) {
  auto fail = [&](const char* op, int err) {
    if (failedOp) *failedOp = op;
    return err;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", errno);
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    data.append(buf, std::size_t(n));
  }
  ::close(fd);
  out = std::move(data);
  return 0;
}

}  // namespace olvaris::utils
