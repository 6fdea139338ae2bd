#pragma once
// A file descriptor closed once, when its owner goes.
#include <unistd.h>

#include <utility>

namespace olvaris::utils {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  // Hands the descriptor to a caller that closes it itself.
  int Release() { return std::exchange(fd, -1); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace olvaris::utils
