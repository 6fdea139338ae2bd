#pragma once
// Replacing a file so that readers see either the old or the new content,
// never a torn one, even when the process dies or the disk fills mid-write.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "internal/utils/atomic_file.h"
#include "internal/utils/error.h"

namespace olvaris::cad {

// Which step of an atomic replacement failed, so callers can keep their own
// messages per step.
using AtomicWriteStep = utils::AtomicWriteStep;

struct AtomicWriteResult {
  AtomicWriteStep failedStep = AtomicWriteStep::None;
  utils::Error error;
  explicit operator bool() const { return bool(error); }
};

// utils::WriteFileAtomic with the error worded "op file: reason".
AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0600);

}  // namespace olvaris::cad
