#pragma once
// Replacing a file so that readers see either the old or the new content,
// never a torn one, even when the process dies or the disk fills mid-write.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace olvaris::utils {

// Which step of an atomic replacement failed, so callers can keep their own
// messages per step.
enum class AtomicWriteStep { None, Create, Permissions, Write, Replace };

// What went wrong, in parts: callers word their errors differently.
struct AtomicWriteResult {
  AtomicWriteStep failedStep = AtomicWriteStep::None;
  const char* op = "";   // the failed call: "open", "chmod", "write", "sync", "close" or "rename"
  std::string tempPath;  // the temporary file (or the last name tried when it could not be made)
  int errnum = 0;
  explicit operator bool() const { return failedStep != AtomicWriteStep::None; }
};

// Writes `content` to a new temporary file beside `path` (mode 0600 from the
// start, then `mode`), flushes it to disk, renames it over `path` and syncs
// the folder. On failure the temporary file is removed and `path` is
// untouched.
AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0600);

}  // namespace olvaris::utils
