#pragma once
// Log file writer that rotates at a size limit and keeps a number of old files.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/log/log.h"

namespace olvaris::log {

struct RotatingOptions {
  std::string path;                         // e.g. <data>/logs/olvaris-stavelin-component.log
  std::uint64_t maxSize = 10ull * 1048576;  // bytes per file
  int maxBackups = 10;                      // old files kept
  // In a folder others can write (the temporary folder): a file under the
  // name that another user owns is refused, never written, so they cannot
  // read what this process logs.
  bool ownFileOnly = false;
};

// Opens (creating folder and file, appending) lazily on first write. A write
// longer than maxSize is refused with "write length %d exceeds maximum file
// size %d" (returned by WriteChecked, dropped by Write). Old files are named
// stem-YYYY-MM-DDTHH-MM-SS.mmm.ext with the rotation time in UTC.
//
// Each line is written whole or not at all: a write that fails part way (a
// full disk) is cut back off the file. Lines that could not be written are
// counted, and the next write that works is preceded by a warning line
// "log lines dropped" with that count.
class RotatingWriter : public Writer {
 public:
  explicit RotatingWriter(RotatingOptions o);
  ~RotatingWriter() override;
  void Write(std::string_view line) override;
  utils::Error WriteChecked(std::string_view data);
  void Flush() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvaris::log
