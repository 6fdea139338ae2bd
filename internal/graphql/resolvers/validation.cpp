// Checks of the CAD settings: each finding becomes a coded error in the
// response and a log line; the caller decides what it means.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/cadsync/mount.h"
#include "internal/graphql/resolvers/csv_header.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

namespace {

void Finding(const ResolverContext& ctx, std::string_view code, std::string message) {
  ctx.AddError(LoggedCoded(ctx, code, std::move(message)));
}

bool Denied(const utils::Error& e) {
  return e.Is(std::errc::permission_denied) || e.Is(std::errc::operation_not_permitted);
}

struct FolderLook {
  bool statOk = false;
  bool isDir = false;
  utils::Error openError;  // empty: the folder opened
};

FolderLook LookAtFolder(const std::string& path) {
  FolderLook l;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    l.statOk = true;
    l.isDir = S_ISDIR(st.st_mode);
    if (!l.isDir) return l;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    l.openError = utils::fs::ErrnoError("open", path, errno);
  } else {
    ::close(fd);
  }
  return l;
}

}  // namespace

bool isValidPathConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o) {
  const std::string& dir = config.CADPath;
  // A NUL ends the path for the system calls, which would look at its
  // beginning only: no folder has such a name.
  if (dir.empty() || utils::HoldsNul(dir)) {
    Finding(ctx, "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST", "directory " + dir + " does not exist");
    return false;
  }
  // A hung network mount must not hold the request: past the limit the
  // folder counts as not openable.
  auto look = RunWithTimeout<FolderLook>(
      *o.tasks, [dir] { return LookAtFolder(dir); }, o.timeout);
  if (!look) {
    log::Error("checking the cad folder timed out", utils::Error("stat " + dir + ": timed out"));
    Finding(ctx, "CONFIG_CAD_DIRECTORY_ERROR", "error opening directory: " + dir);
    return false;
  }
  if (look->statOk && !look->isDir) {
    Finding(ctx, "CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY", "path " + dir + " is not a directory");
    return false;
  }
  if (!look->openError) return true;
  if (look->openError.Is(std::errc::no_such_file_or_directory)) {
    Finding(ctx, "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST", "directory " + dir + " does not exist");
  } else if (Denied(look->openError)) {
    Finding(ctx, "CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION", "insufficient permission for directory: " + dir);
  } else {
    Finding(ctx, "CONFIG_CAD_DIRECTORY_ERROR", "error opening directory: " + dir);
  }
  return false;
}

int validateCSVConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o) {
  if (config.CsvDelimiter.size() != 1) {
    Finding(ctx, "CONFIG_INVALID_DELIMITER", "invalid csv delimiter, not specified or greater than 1 character");
    return 1;
  }
  if (!isValidPathConfig(ctx, config, o)) return 1;
  const std::string& name = config.CADFileName;
  if (utils::HoldsNul(name)) {
    Finding(ctx, "CONFIG_CAD_FILE_DOES_NOT_EXIST", name + " file does not exist");
    return 1;
  }
  const HeaderLine h = ReadHeaderLineBounded(*o.tasks, cadsync::JoinPath(config.CADPath, name), config.CsvDelimiter[0],
                                             false, o.timeout);
  if (h.openError) {
    if (h.openError.Is(std::errc::no_such_file_or_directory)) {
      Finding(ctx, "CONFIG_CAD_FILE_DOES_NOT_EXIST", name + " file does not exist");
    } else if (Denied(h.openError)) {
      Finding(ctx, "CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION", "insufficient permission for file: " + name);
    } else {
      Finding(ctx, "CONFIG_CAD_FILE_ERROR", "error reading file: " + name);
    }
    return 1;
  }
  if (h.readError) {
    Finding(ctx, "CONFIG_INVALID_DELIMITER", "failed to read headers");
    return 1;
  }
  // The names are compared with the mappings only when the file is parsed.
  if (h.fields.size() < cad::kMappingCount) {
    Finding(ctx, "CONFIG_INVALID_DELIMITER", "invalid csv delimiter, too few columns");
    return 1;
  }
  return 0;
}

int validateConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o) {
  if (config.FileFormat == "csv") return validateCSVConfig(ctx, config, o);
  if (config.FileFormat == "xml") return isValidPathConfig(ctx, config, o) ? 0 : 1;
  log::Error("invalid file format", utils::Error("file format must be 'csv' or 'xml'"));
  return 0;
}

}  // namespace olvaris::graphql::detail
