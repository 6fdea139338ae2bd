/*
 * Holds the file helpers that return Error values: errno wording, whole-file reads, an
 * absolute-folder check, atomic file replacement and a guarded open for writing, plus a temporary
 * folder for tests. Replacement failures carry a WriteStep code and open refusals a Refusal code,
 * each in its own error category, so callers test them with Is() instead of matching text; plain
 * errno failures keep the errno in std::generic_category. ReplaceFile writes a private temporary
 * file beside the target and renames it over the target only after a full write and sync.
 */
#include "internal/utils/fs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/utils/strings.h"

namespace olvaris::utils::fs {

namespace {

// Folder part of a path: "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".".
std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An out-of-range value still gets a text, carrying its number.
std::string WriteStepText(int c) {
  switch (WriteStep(c)) {
    case WriteStep::Create:
      return "could not create the temporary file";
    case WriteStep::Permissions:
      return "could not set the file mode";
    case WriteStep::Write:
      return "could not write the file";
    case WriteStep::Replace:
      return "could not rename over the file";
  }
  return "replace file error " + std::to_string(c);
}

std::string RefusalText(int c) {
  switch (Refusal(c)) {
    case Refusal::SymbolicLink:
      return "is a symbolic link";
    case Refusal::NotRegularFile:
      return "is not a regular file";
    case Refusal::OtherHardLinks:
      return "has other hard links";
  }
  return "refused " + std::to_string(c);
}

}  // namespace

std::error_code make_error_code(WriteStep s) {
  // The category is built once, on the first call, and the enum's integer is the error's value.
  static const CodeCategory category("replace file", WriteStepText);
  return {int(s), category};
}

std::error_code make_error_code(Refusal r) {
  static const CodeCategory category("open for write", RefusalText);
  return {int(r), category};
}

std::string ErrnoText(int errnum, Reason reason) {
  std::string text = std::strerror(errnum);
  // With LowerFirst only the first character of the strerror text is lowered, so it reads
  // mid-sentence after "op path: ".
  if (reason == Reason::LowerFirst && !text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error ErrnoError(std::string_view what, int errnum, Reason reason) {
  // The code is the errno in std::generic_category, so Is(std::errc::...) matches; the message is
  // "what: text".
  return Error(std::error_code(errnum, std::generic_category()), std::string(what) + ": " + ErrnoText(errnum, reason));
}

Error ErrnoError(std::string_view op, std::string_view path, int errnum, Reason reason) {
  return ErrnoError(std::string(op) + " " + std::string(path), errnum, reason);
}

Result<std::string> ReadFile(const std::string& path, Reason reason) {
  // The Fd closes the descriptor on every return path, including the read error.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return ErrnoError("open", path, errno, reason);
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", path, errno, reason);
    }
    if (n == 0) break;
    data.append(buf, std::size_t(n));
  }
  return data;
}

Error CheckAbsoluteFolder(std::string_view what, const std::string& path) {
  const std::string named = std::string(what) + " " + QuoteGo(path);
  // An empty or relative path is refused before touching the file system.
  if (path.empty() || path[0] != '/') return Error(named + " is not an absolute path");
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes.
  if (::stat(path.c_str(), &st) != 0) return Error::Wrap(named, ErrnoError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Error(named + " is not a folder");
  return {};
}

Error ReplaceFile(const std::string& path, std::string_view content, mode_t mode, const ReplaceWording& wording) {
  const std::string dir = DirOf(path);
  // Same folder, so the rename never crosses file systems.
  std::string tmp = dir + "/." + BaseOf(path) + ".tmp-XXXXXX";
  auto fail = [&](WriteStep step, const char* op, int err) {
    // Decides which name appears in the message: Temporary always names the temporary file,
    // TemporaryUntilRename does so except for the rename, TargetExceptPermissions only for the
    // chmod step, and otherwise the target.
    const bool temp = wording.name == NameInError::Temporary ||
                      (wording.name == NameInError::TemporaryUntilRename && step != WriteStep::Replace) ||
                      (wording.name == NameInError::TargetExceptPermissions && step == WriteStep::Permissions);
    const Error cause = ErrnoError(op, temp ? tmp : path, err, wording.reason);
    // The code is the step, not the errno; the errno survives only in the text.
    return Error(make_error_code(step), cause.message());
  };
  // mkstemp creates with O_EXCL and mode 0600: the file is never readable by
  // others, not even for a moment.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(WriteStep::Create, wording.createOp, errno);

  auto abandon = [&](WriteStep step, const char* op) {
    // errno is captured first because close and unlink may overwrite it.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(step, op, err);
  };

  // The final mode is set on the descriptor before any content is written.
  if (::fchmod(fd, mode) != 0) return abandon(WriteStep::Permissions, "chmod");

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(WriteStep::Write, "write");
    }
    // A short write advances the pointer and writes the rest; an interrupted write is retried.
    p += n;
    left -= std::size_t(n);
  }
  // Syncing before the rename makes the renamed file hold the full content, not an empty or
  // partial one.
  if (::fsync(fd) != 0) return abandon(WriteStep::Write, "sync");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(WriteStep::Write, "close", err);
  }
  // The rename replaces the target in one step, so readers see the old file or the new one, never
  // a partial one; on failure the temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(WriteStep::Replace, "rename", err);
  }
  // Make the rename itself durable. A failure here leaves a complete file in
  // place, so it is not reported.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd >= 0) (void)::fsync(dfd.fd);
  return {};
}

// Applies the same checks as files.cpp's OpenRegularForWrite, returning a Refusal code or a bare
// errno text with no operation or path, for the caller to word; the Fd closes the descriptor on
// each error return.
Result<Fd> OpenRegularForWrite(const std::string& path, int flags, mode_t mode, Reason reason) {
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK: opening a FIFO must not wait for a reader before the check.
  Fd fd(::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (fd.fd < 0) {
    // errno is saved before lstat, which may overwrite it.
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return Error(Refusal::SymbolicLink);
      if (!S_ISREG(st.st_mode)) return Error(Refusal::NotRegularFile);
    }
    return Error(std::error_code(err, std::generic_category()), ErrnoText(err, reason));
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) {
    const int err = errno;
    return Error(std::error_code(err, std::generic_category()), ErrnoText(err, reason));
  }
  if (!S_ISREG(st.st_mode)) return Error(Refusal::NotRegularFile);
  if (st.st_nlink > 1) return Error(Refusal::OtherHardLinks);
  if (::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd.fd, 0) != 0)) {
    const int err = errno;
    return Error(std::error_code(err, std::generic_category()), ErrnoText(err, reason));
  }
  return fd;
}

TempDir::TempDir(std::string_view stem) {
  // mkdtemp replaces the six X's with random characters under the system temporary folder and
  // creates the folder; failure throws.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw Exception("mkdtemp " + tmpl + ": " + ErrnoText(errno));
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions on the top folder are restored first so remove_all can enter it; both calls'
  // errors go to ec and are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

// Writes content in binary mode to the name File gives and returns that path.
std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string p = File(name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace olvaris::utils::fs
