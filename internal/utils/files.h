#pragma once
// Reading a whole file, and opening one for writing where others may plant
// names; the caller words the error.
#include <sys/types.h>

#include <string>

namespace olvaris::utils {

// Reads the whole file at `path` into `out`. Returns 0, or the errno of the
// failed call, named in `failedOp` ("open" or "read"); `out` is then left as
// it was.
int ReadWholeFile(const std::string& path, std::string& out, const char** failedOp = nullptr);

// The outcome of OpenRegularForWrite: a descriptor, or the errno of the
// failed open, or the reason a name that exists was refused.
struct WriteOpen {
  int fd = -1;
  int err = 0;                    // errno of a failed call
  const char* refused = nullptr;  // "is a symbolic link", "is not a regular file", "has other hard links"
  explicit operator bool() const { return fd >= 0; }
};

// Opens `path` for writing (`flags` as for open(2), e.g. O_WRONLY | O_CREAT |
// O_TRUNC) so that a name planted in a folder someone else can write cannot
// redirect the write: the last element is never followed when it is a
// symbolic link, and only a regular file with no other hard links is opened
// (a FIFO or device neither blocks nor is written). An existing regular file
// is truncated only after that check. The descriptor is close-on-exec.
WriteOpen OpenRegularForWrite(const std::string& path, int flags, mode_t mode);

}  // namespace olvaris::utils
