/*
 * Helpers for the service's Unix-domain control socket. They build the socket path and check that
 * it fits sun_path, admit only peers running as root or the same effective user, set send and
 * receive timeouts, and send or receive newline-ended lines. The timeouts from SetTimeouts make a
 * stalled peer end RecvLine with nullopt instead of blocking.
 */
#include "internal/platform/control_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/service_records.h"

namespace olvaris::platform::detail {

std::string SocketPath(const std::string& dir) { return dir + "/" + kSocketFile; }

// The strict less-than leaves room for the terminating NUL in sun_path.
bool SocketPathFits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

// Only the service's own user and root may talk to it, in either direction.
bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // If the peer credentials cannot be read, the peer is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

void SetTimeouts(int fd, std::chrono::seconds d) {
  timeval tv{};
  // Only whole seconds are used, and zero means no timeout for SO_RCVTIMEO and SO_SNDTIMEO.
  tv.tv_sec = static_cast<time_t>(d.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SendAll(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as a send error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += std::size_t(n);
  }
  return true;
}

// One line (without its newline); nullopt on time-out, error or early end.
std::optional<std::string> RecvLine(int fd, std::size_t maxLen) {
  std::string line;
  char c;
  // Reads one byte per recv so nothing past the newline is consumed; reaching maxLen without a
  // newline returns nullopt.
  while (line.size() < maxLen) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

}  // namespace olvaris::platform::detail
