#pragma once
// Reading a whole file; the caller words the error.
#include <string>

namespace olvaris::utils {

// Reads the whole file at `path` into `out`. Returns 0, or the errno of the
// failed call, named in `failedOp` ("open" or "read"); `out` is then left as
// it was.
int ReadWholeFile(const std::string& path, std::string& out, const char** failedOp = nullptr);

}  // namespace olvaris::utils
