/*
 * Reads the first CSV record of a file, either directly or on a task bounded by a time limit. The
 * open is non-blocking, so special files do not stall it. A run past the limit is reported as an
 * open failure with ETIMEDOUT, which callers answer like a missing file.
 */
#include "internal/graphql/resolvers/csv_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/cad/csv_reader.h"
#include "internal/cad/file_reader.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"

namespace olvaris::graphql::detail {

HeaderLine ReadHeaderLine(const std::string& path, char separator, bool openOnly) {
  HeaderLine h;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    h.openError = utils::fs::ErrnoError("open", path, errno);
    return h;
  }
  // The descriptor is owned from here, so it is closed on every return below.
  utils::Fd owned(fd);
  if (openOnly) return h;
  cad::FileSource src(fd, path);
  cad::CsvReader reader(src, separator, 64 * 1024);
  if (reader.Read() != cad::CsvReader::Status::Record) {
    h.readError = reader.Err();
    return h;
  }
  for (auto f : reader.Fields()) h.fields.emplace_back(f);
  return h;
}

HeaderLine ReadHeaderLineBounded(tasks::TaskGroup& tasks, const std::string& path, char separator, bool openOnly,
                                 std::chrono::milliseconds limit) {
  // The arguments are captured by copy, so the task does not refer to the caller's path.
  auto h = RunWithTimeout<HeaderLine>(
      tasks, [=] { return ReadHeaderLine(path, separator, openOnly); }, limit);
  // An empty result means the limit passed before the read finished.
  if (h) return std::move(*h);
  HeaderLine timedOut;
  timedOut.openError = utils::fs::ErrnoError("open", path, ETIMEDOUT);
  return timedOut;
}

}  // namespace olvaris::graphql::detail
