#pragma once
// Opening and reading CAD files defensively: the folder is written by another
// system, so a name may point at a FIFO or a device, and a file may keep
// growing after it was measured.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::cad {

// Largest CAD file accepted: exactly 1 GiB passes.
inline constexpr std::uint64_t kMaxFileSize = 1073741824;
inline constexpr std::string_view kMaxFileSizeExceeded = "max file size exceeded";

// A stream of bytes; Read gives 0 at the end. An error ends the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual utils::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// An open CAD file: opened without blocking (a FIFO without writer would
// otherwise hang the sync loop) and only when it is a regular file.
class CadFile {
 public:
  static utils::Result<CadFile> Open(const std::string& path);

  CadFile(CadFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  CadFile& operator=(CadFile&& o) noexcept;
  CadFile(const CadFile&) = delete;
  CadFile& operator=(const CadFile&) = delete;
  ~CadFile();

  int Fd() const { return fd_; }
  const std::string& path() const { return path_; }
  utils::Error Close();

 private:
  CadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Reads a file descriptor from its current position; reading more than
// `limit` bytes in all fails with "max file size exceeded".
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::string path, std::uint64_t limit = kMaxFileSize)
      : fd_(fd), path_(std::move(path)), limit_(limit) {}
  utils::Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::uint64_t BytesRead() const { return total_; }

 private:
  int fd_;
  std::string path_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
};

// A source over text in memory, handing out at most `chunk` bytes per Read
// (tests use small chunks to cut records and tokens at every position).
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view text, std::size_t chunk = SIZE_MAX) : text_(text), chunk_(chunk) {}
  utils::Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  std::string_view text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace olvaris::cad
