#include "internal/snapshots/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace olvaris::snapshots {

utils::Error osError(std::string_view op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return utils::Error(std::string(op) + " " + path + ": " + reason);
}

utils::Error readWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return osError("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(data);
  return {};
}

namespace {

utils::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

utils::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string base(".");
  base.append(target.filename().string());
  base.append(".tmp-XXXXXX");
  std::string tmpl = (dir / base).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');

  // mkstemp creates the file with 0600, so the content is never readable by
  // others, not even for a moment.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  std::string tmp(name.data());

  auto fail = [&](utils::Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  if ((mode & 07777) != 0600 && ::fchmod(fd, mode) != 0) return fail(osError("chmod", tmp, errno));
  if (auto err = writeAll(fd, data, path)) return fail(err);
  if (::fsync(fd) != 0) return fail(osError("sync", path, errno));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(osError("close", path, errno));
  }
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(osError("rename", path, errno));

  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace olvaris::snapshots
