/*
 * Turns the errno codes reported by the shared file utilities into errors reading "op path:
 * reason", both for reading a whole file and for replacing one atomically.
 */
#include "internal/snapshots/fsutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/utils/atomic_file.h"
#include "internal/utils/files.h"

namespace olvaris::snapshots {

utils::Error osError(std::string_view op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  // Only the first letter is lowered, e.g. "No such file or directory" becomes "no such file or
  // directory". An empty strerror text is left as it is.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return utils::Error(std::string(op) + " " + path + ": " + reason);
}

utils::Error readWholeFile(const std::string& path, std::string& out) {
  const char* op = "";
  // The callee returns the errno and sets op to the step that failed.
  if (const int e = utils::ReadWholeFile(path, out, &op)) return osError(op, path, e);
  return {};
}

utils::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const utils::AtomicWriteResult r = utils::WriteFileAtomic(path, data, mode);
  if (!r) return {};
  // Only a failed chmod names the temporary file.
  return osError(r.op, r.failedStep == utils::AtomicWriteStep::Permissions ? r.tempPath : path, r.errnum);
}

}  // namespace olvaris::snapshots
