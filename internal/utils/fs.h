#pragma once
// Files, the one way the component reads, replaces and opens them. Every
// failure is an Error worded "op path: reason" (the caller adds its own
// prefix with Error::Wrap) and carries a code: the errno for a failed call,
// a Refusal when OpenRegularForWrite turned a name down, a WriteStep when
// ReplaceFile failed.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

#include "internal/utils/error.h"
#include "internal/utils/fd.h"

namespace olvaris::utils::fs {

// How the errno part of a text reads: as the C library words it ("No such
// file or directory"), or with its first letter in lower case, the way some
// peers and stored texts expect it.
enum class Reason { AsIs, LowerFirst };

std::string ErrnoText(int errnum, Reason reason = Reason::AsIs);
// "what: reason", with `errnum` as the code (std::generic_category).
Error ErrnoError(std::string_view what, int errnum, Reason reason = Reason::AsIs);
// "op path: reason".
Error ErrnoError(std::string_view op, std::string_view path, int errnum, Reason reason = Reason::AsIs);

// Reads the whole file; fails with "open path: reason" or "read path: reason".
Result<std::string> ReadFile(const std::string& path, Reason reason = Reason::AsIs);

// Refuses `path` unless it is absolute and names an existing folder: a
// folder that two processes with working folders of their own must find
// alike. The errors call it `what`: "<what> \"p\" is not an absolute path",
// "<what> \"p\": stat p: reason", "<what> \"p\" is not a folder".
Error CheckAbsoluteFolder(std::string_view what, const std::string& path);

// The step at which ReplaceFile failed: the code of its error.
enum class WriteStep { Create = 1, Permissions, Write, Replace };
std::error_code make_error_code(WriteStep s);

// Which file the text of a failed replacement names.
enum class NameInError {
  Target,                   // always the file being replaced
  Temporary,                // always the temporary file
  TemporaryUntilRename,     // the temporary file; the target when the rename failed
  TargetExceptPermissions,  // the target; the temporary file when its mode could not be set
};

// How ReplaceFile words its errors: "op file: reason", op one of `createOp`,
// "chmod", "write", "sync", "close" or "rename".
struct ReplaceWording {
  NameInError name = NameInError::Target;
  const char* createOp = "open";
  Reason reason = Reason::AsIs;
};

// Replaces `path` so that readers see either the old or the new content,
// never a torn one, even when the process dies or the disk fills mid-write:
// writes a new temporary file beside `path` (mode 0600 from the start, then
// `mode`), flushes it to disk, renames it over `path` and syncs the folder.
// On failure the temporary file is removed and `path` is untouched.
Error ReplaceFile(const std::string& path, std::string_view content, mode_t mode = 0600,
                  const ReplaceWording& wording = {});

// Why OpenRegularForWrite turned an existing name down: the code of its
// error, whose text is the reason ("is a symbolic link", ...).
enum class Refusal { SymbolicLink = 1, NotRegularFile, OtherHardLinks };
std::error_code make_error_code(Refusal r);

// Opens `path` for writing (`flags` as for open(2), e.g. O_WRONLY | O_CREAT |
// O_TRUNC) so that a name planted in a folder someone else can write cannot
// redirect the write: the last element is never followed when it is a
// symbolic link, and only a regular file with no other hard links is opened
// (a FIFO or device neither blocks nor is written). An existing regular file
// is truncated only after that check. The descriptor is close-on-exec.
// The error's text is the bare reason: a Refusal's text, or the errno text
// worded by `reason`; the caller names the operation and path.
Result<Fd> OpenRegularForWrite(const std::string& path, int flags, mode_t mode, Reason reason = Reason::AsIs);

// A fresh folder below the system temp folder ("<stem>XXXXXX"), removed with
// its content afterwards, even when a test took away its permissions.
class TempDir {
 public:
  explicit TempDir(std::string_view stem = "olvaris-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace olvaris::utils::fs

template <>
struct std::is_error_code_enum<olvaris::utils::fs::WriteStep> : std::true_type {};
template <>
struct std::is_error_code_enum<olvaris::utils::fs::Refusal> : std::true_type {};
