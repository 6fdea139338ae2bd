/*
 * Opens files with raw descriptors and reports failures as bare errno values. ReadWholeFile loops
 * read into a buffer and retries interrupted reads; OpenRegularForWrite opens without following a
 * final symbolic link or blocking, then inspects the opened descriptor before truncating or
 * handing it out.
 */
#include "internal/utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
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
      // errno is saved before close, which may change it.
      const int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    data.append(buf, std::size_t(n));
  }
  ::close(fd);
  // out is assigned only here, so any failure leaves it untouched.
  out = std::move(data);
  return 0;
}

WriteOpen OpenRegularForWrite(const std::string& path, int flags, mode_t mode) {
  WriteOpen out;
  // O_TRUNC is removed from the open and applied after the checks, so a refused file is never
  // emptied.
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK: opening a FIFO must not wait for a reader before the check.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    out.err = errno;
    struct stat st {};
    // The open failed (e.g. O_NOFOLLOW on a link); lstat names a link or non-regular file as the
    // refusal, with err kept too.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        out.refused = "is a symbolic link";
      } else if (!S_ISREG(st.st_mode)) {
        out.refused = "is not a regular file";
      }
    }
    return out;
  }
  struct stat st {};
  // fstat checks the file actually opened, so a name swapped after open cannot pass.
  if (::fstat(fd, &st) != 0) {
    out.err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    out.refused = "is not a regular file";
  } else if (st.st_nlink > 1) {
    out.refused = "has other hard links";
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
    out.err = errno;
  } else {
    out.fd = fd;
    return out;
  }
  ::close(fd);
  return out;
}

}  // namespace olvaris::utils
