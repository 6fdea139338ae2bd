#pragma once
// Replacing a file so that readers see either the old or the new content,
// never a torn one, even when the process dies or the disk fills mid-write.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "internal/utils/error.h"

namespace olvaris::cad {

// Which step of an atomic replacement failed, so callers can keep their own
// messages per step.
enum class AtomicWriteStep { None, Create, Permissions, Write, Replace };

struct AtomicWriteResult {
  AtomicWriteStep failedStep = AtomicWriteStep::None;
  utils::Error error;
  explicit operator bool() const { return bool(error); }
};

// Writes `content` to a new temporary file beside `path` (created with `mode`
// from the start), flushes it to disk, renames it over `path` and syncs the
// folder. On failure the temporary file is removed and `path` is untouched.
AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0600);

}  // namespace olvaris::cad
