#pragma once
// The Unix-domain socket in a service record on which the running service
// takes controls: one JSON request line, one JSON reply line.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace olvaris::platform::detail {

std::string SocketPath(const std::string& dir);
bool SocketPathFits(const std::string& path);

// Only the service's own user and root may talk to it, in either direction.
bool PeerAllowed(int fd);
void SetTimeouts(int fd, std::chrono::seconds d);
bool SendAll(int fd, std::string_view data);
// One line (without its newline); nullopt on time-out, error or early end.
std::optional<std::string> RecvLine(int fd, std::size_t maxLen = 4096);

}  // namespace olvaris::platform::detail
