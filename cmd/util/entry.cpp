#include "cmd/util/entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "cmd/util/flags.h"
#include "cmd/util/folders.h"
#include "cmd/util/install.h"
#include "cmd/util/service.h"
#include "cmd/util/settings.h"
#include "cmd/util/sheet.h"
#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/log/rotating.h"
#include "internal/platform/service_control.h"
#include "internal/utils/fd.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;

namespace {

Error startService() {
  auto folder = InstallationFolder();
  if (!folder) return folder.error();
  // Written into env.json, whose JSON text would turn a byte that is no
  // UTF-8 into another path.
  for (const auto& [what, name] :
       {std::pair{"client certificate path", kClientCertEnv}, std::pair{"client private key path", kClientKeyEnv}})
    if (Error e = CheckUtf8(what, GetEnv(name))) return e;
  if (Error e =
          env::Set(*folder, GetEnv(kNatsPortEnv), GetEnv(kClientCertEnv), GetEnv(kClientKeyEnv), GetEnv(kBasePortEnv)))
    return e;
  return runCommand("start");
}

Error CheckBackupFolder() {
  const std::string folder = GetEnv(kBackupPathEnv);
  if (folder.empty()) return Error(std::string("backup folder not set: ") + kBackupPathEnv + " is empty");
  // The Stavelin server and the copies read the folder each against a
  // working folder of its own.
  return utils::fs::CheckAbsoluteFolder("backup folder", folder);
}

Error backupService() {
  if (Error e = CheckBackupFolder()) return e;
  // The child inherits the environment, STAVELIN_BACKUP_PATH among it.
  return runCommand("backup");
}

// One run at a time changes the installation or the service: the lock lies
// in the service database folder, which every installation shares. Held
// until the tool ends.
Error LockChanges() {
  auto m = platform::ServiceManager::Connect();
  if (!m) return Error::Wrap("failed to connect to service manager", m.error());
  const std::string path = m->Path() + "/.olvaris-util.lock";
  static utils::Fd held;
  held = utils::Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (held.fd < 0) return utils::fs::ErrnoError("open", path, errno);
  if (::flock(held.fd, LOCK_EX | LOCK_NB) == 0) return {};
  if (errno != EWOULDBLOCK) return utils::fs::ErrnoError("flock", path, errno);
  log::Info("waiting for another run of the tool to end", "lock", path);
  while (::flock(held.fd, LOCK_EX) != 0)
    if (errno != EINTR) return utils::fs::ErrnoError("flock", path, errno);
  return {};
}

// The command under the changes lock.
std::function<Error()> Locked(Error (*run)()) {
  return [run] {
    if (Error e = LockChanges()) return e;
    return run();
  };
}

// A service that is not running ends the tool at once with 1, nothing logged.
Error status() {
  if (!isServiceRunning()) {
    log::Default().Flush();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return {};
}

}  // namespace

const std::vector<Command>& CommandTable() {
  static const std::vector<Command> table = {
      {"install", Locked(installService)},
      {"remove", Locked(uninstall)},
      {"start", Locked(startService)},
      {"stop", Locked(stopIfRunning)},
      {"status", status},
      {"backup", backupService},
      {"generateConfigurationSheetContent", generateConfigurationSheetContent},
  };
  return table;
}

std::string TempFolder() {
  std::string folder = GetEnv("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string LogFileRefusal(const std::string& folder, const std::string& path) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the temporary folder " + utils::QuoteGo(folder) + " is missing or no folder";
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
    return "the log file " + utils::QuoteGo(path) + " belongs to another user";
  return "";
}

int Main(int argc, char** argv) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "olvaris-util";
  const std::string folder = TempFolder();
  // A shared folder: the writer never follows a link planted under the name,
  // never creates the folder, and never appends to another user's file (who
  // could read what root logs).
  log::RotatingOptions o;
  o.path = (folder == "/" ? folder : folder + "/") + "olvaris-util.log";
  o.ownFileOnly = true;
  const std::string refusal = LogFileRefusal(folder, o.path);
  if (refusal.empty()) {
    log::SetOutput(log::TeeWriter({std::make_shared<log::RotatingWriter>(o), log::StderrWriter()}), "info");
  } else {
    log::SetOutput(log::StderrWriter(), "info");
    log::Warn("logging to standard error only", "reason", refusal);
  }

  const ParsedFlags flags = ParseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (flags.kind == ParsedFlags::Help) {
    std::fputs(Usage(program).c_str(), stderr);
    return 0;
  }
  if (flags.kind == ParsedFlags::Malformed) {
    std::fputs((flags.error + "\n" + Usage(program)).c_str(), stderr);
    return 2;
  }

  Error err("invalid command " + utils::QuoteGo(flags.command));
  for (const auto& c : CommandTable()) {
    if (c.word == flags.command) {
      err = c.run();
      break;
    }
  }
  if (err) log::Fatal("failed to run command", err, "command", flags.command);
  log::Default().Flush();
  return 0;
}

}  // namespace olvaris::util
