#pragma once
// The header line of a CSV file, as the settings checks and the headers
// query read it.
#include <chrono>
#include <string>
#include <vector>

#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::graphql::detail {

struct HeaderLine {
  utils::Error openError;  // its code is the errno of the failed open
  utils::Error readError;
  std::vector<std::string> fields;  // untrimmed
};

// Opens the file without blocking (a FIFO or a folder opens too) and reads
// its first record unless openOnly.
HeaderLine ReadHeaderLine(const std::string& path, char separator, bool openOnly);

// The same on a task of `tasks`; after `limit` the open counts as failed
// with ETIMEDOUT (a hung network mount).
HeaderLine ReadHeaderLineBounded(tasks::TaskGroup& tasks, const std::string& path, char separator, bool openOnly,
                                 std::chrono::milliseconds limit);

}  // namespace olvaris::graphql::detail
