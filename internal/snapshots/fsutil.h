#pragma once
// File helpers of the snapshot export.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::snapshots {

// "op path: reason", the reason in lower case like the platform's own texts.
utils::Error osError(std::string_view op, const std::string& path, int errnum);

utils::Error readWholeFile(const std::string& path, std::string& out);

// Replaces `path` whole: writes a temporary file (created with `mode`) in the
// same folder, flushes it to disk and renames it over `path`, so a crash
// leaves either the old or the new content, never a part of it.
utils::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace olvaris::snapshots
