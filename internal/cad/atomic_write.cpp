#include "internal/cad/atomic_write.h"

#include <cstring>
#include <string>

namespace olvaris::cad {

AtomicWriteResult WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  if (path.empty()) return {AtomicWriteStep::Create, utils::Error("open : no such file or directory")};
  const utils::AtomicWriteResult r = utils::WriteFileAtomic(path, content, mode);
  if (!r) return {};
  // The temporary file is named, except when the rename over `path` failed.
  const std::string& file = r.failedStep == AtomicWriteStep::Replace ? path : r.tempPath;
  return {r.failedStep, utils::Error(std::string(r.op) + " " + file + ": " + std::strerror(r.errnum))};
}

}  // namespace olvaris::cad
