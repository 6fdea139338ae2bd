/*
 * Opens a path without blocking, refuses anything but a regular file, then switches the descriptor
 * back to blocking reads. FileSource reads such a descriptor while counting bytes against a limit,
 * and StringSource serves in-memory text in bounded chunks. CadFile owns the descriptor and closes
 * it on destruction unless Close or a move has already given it up.
 */
#include "internal/cad/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/utils/fs.h"

namespace olvaris::cad {

using utils::fs::ErrnoError;

utils::Result<CadFile> CadFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int e = errno;
    ::close(fd);
    return ErrnoError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return utils::Error("open " + path + ": not a regular file");
  }
  // Regular files never block; plain blocking reads from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, the flags are left as they are.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return CadFile(fd, path);
}

CadFile& CadFile::operator=(CadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

CadFile::~CadFile() {
  if (fd_ >= 0) ::close(fd_);
}

utils::Error CadFile::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // fd_ is cleared before close, so even when close fails, neither a second Close nor the
  // destructor closes that number again.
  fd_ = -1;
  if (::close(fd) != 0) return ErrnoError("close", path_, errno);
  return {};
}

utils::Result<std::size_t> FileSource::Read(char* buf, std::size_t n) {
  // Ask for one byte beyond the limit so that a file that grew past it after
  // the size check is refused instead of being read without end.
  const std::uint64_t allowed = total_ <= limit_ ? limit_ - total_ + 1 : 1;
  const std::size_t want = std::size_t(std::min<std::uint64_t>(n, allowed));
  for (;;) {
    const ssize_t got = ::read(fd_, buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", path_, errno);
    }
    total_ += std::uint64_t(got);
    if (total_ > limit_) return utils::Error(std::string(kMaxFileSizeExceeded));
    return std::size_t(got);
  }
}

utils::Result<std::size_t> StringSource::Read(char* buf, std::size_t n) {
  // pos_ never passes text_.size(), so the subtraction cannot wrap. At the end k is 0, which marks
  // the end of the stream.
  const std::size_t k = std::min({n, chunk_, text_.size() - pos_});
  std::memcpy(buf, text_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace olvaris::cad
