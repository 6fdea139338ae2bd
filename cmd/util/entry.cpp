#include "cmd/util/entry.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cmd/util/flags.h"
#include "cmd/util/install.h"
#include "cmd/util/service.h"
#include "cmd/util/settings.h"
#include "cmd/util/sheet.h"
#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/log/rotating.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;

namespace {

Error startService() {
  auto folder = installationFolder();
  if (!folder) return folder.error();
  if (Error e =
          env::Set(*folder, getEnv(kNatsPortEnv), getEnv(kClientCertEnv), getEnv(kClientKeyEnv), getEnv(kBasePortEnv)))
    return e;
  return runCommand("start");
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

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"install", installService},
      {"remove", uninstall},
      {"start", startService},
      {"stop", stopIfRunning},
      {"status", status},
      // The child inherits the environment, STAVELIN_BACKUP_PATH among it.
      {"backup", [] { return runCommand("backup"); }},
      {"generateConfigurationSheetContent", generateConfigurationSheetContent},
  };
  return table;
}

std::string tempFolder() {
  std::string folder = getEnv("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int Main(int argc, char** argv) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "olvaris-util";
  const std::string folder = tempFolder();
  // A shared folder: the writer never follows a link planted under the name.
  log::RotatingOptions o;
  o.path = (folder == "/" ? folder : folder + "/") + "olvaris-util.log";
  log::SetOutput(log::TeeWriter({std::make_shared<log::RotatingWriter>(o), log::StderrWriter()}), "info");

  const ParsedFlags flags = parseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (flags.kind == ParsedFlags::kHelp) {
    std::fputs(usage(program).c_str(), stderr);
    return 0;
  }
  if (flags.kind == ParsedFlags::kMalformed) {
    std::fputs((flags.error + "\n" + usage(program)).c_str(), stderr);
    return 2;
  }

  Error err("invalid command " + utils::QuoteGo(flags.command));
  for (const auto& c : commandTable()) {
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
