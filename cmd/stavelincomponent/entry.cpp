/*
 * Main initializes the compiled-in schema and loads the settings. It sends log lines to a rotating
 * file, and ERROR and FATAL lines to standard error as well. It then either runs the service, when
 * the platform reports a service start, or runs the one command word given as the first argument.
 * Command words are looked up in a fixed table; a failing command is logged and the exit code
 * stays 0.
 */
#include "cmd/stavelincomponent/entry.h"

#include <filesystem>
#include <memory>

#include "cmd/stavelincomponent/backup.h"
#include "cmd/stavelincomponent/service.h"
#include "internal/env/env.h"
#include "internal/graphql/model/schema.h"
#include "internal/log/log.h"
#include "internal/log/rotating.h"
#include "internal/platform/service_control.h"
#include "internal/utils/strings.h"
#include "internal/version/version.h"

namespace olvaris::stavelincomponent {

using platform::ServiceState;
using utils::Error;

namespace {

// The ERROR and FATAL lines also go to standard error, where the tool that
// ran the command word (or the person at the console) sees them: the exit
// code says nothing about the command's outcome.
class ErrorLinesToStderr : public log::Writer {
 public:
  // Lines are picked by a substring match on the JSON level field; all other lines are dropped.
  void Write(std::string_view line) override {
    if (line.find("\"level\":\"ERROR\"") != std::string_view::npos ||
        line.find("\"level\":\"FATAL\"") != std::string_view::npos)
      stderr_->Write(line);
  }
  void Flush() override { stderr_->Flush(); }

 private:
  std::shared_ptr<log::Writer> stderr_ = log::StderrWriter();
};

}  // namespace

const std::vector<Command>& CommandTable() {
  // Built once on the first call; debug runs the service directly and always returns no error.
  static const std::vector<Command> table = {
      {"install", [] { return installService(kServiceName, kServiceDisplayName, kServiceDescription); }},
      {"remove", [] { return removeService(kServiceName); }},
      {"start", [] { return startService(kServiceName); }},
      {"stop", [] { return controlService(kServiceName, platform::kControlStop, ServiceState::Stopped); }},
      {"pause", [] { return controlService(kServiceName, platform::kControlPause, ServiceState::Paused); }},
      {"continue", [] { return controlService(kServiceName, platform::kControlContinue, ServiceState::Running); }},
      {"debug",
       [] {
         runService(kServiceName, true);
         return Error();
       }},
      {"backup", [] { return backup(); }},
  };
  return table;
}

Error runCommand(const std::string& word) {
  for (const auto& c : CommandTable()) {
    // The comparison is exact, so the caller lower-cases the word; the first matching entry runs.
    if (c.word == word) return c.run();
  }
  return Error("command " + utils::QuoteGo(word) + " went do default");
}

int Main(int argc, char** argv) {
  // A faulty compiled-in schema ends the process here, before anything else.
  graphql::InitSchema();

  // A missing or null argv[0] leaves the program path empty.
  const std::string started = argc > 0 && argv[0] ? argv[0] : "";
  SetProgramPath(started);

  // Without its settings the program cannot even log: end quietly.
  if (env::Load(env::ProgramFolder(started))) return 1;

  // For example, a data path of /data gives /data/logs/olvaris-stavelin-component.log.
  const std::filesystem::path logFile =
      std::filesystem::path(env::StavelinComponentDataPath()) / "logs" / "olvaris-stavelin-component.log";
  log::SetOutput(log::TeeWriter({std::make_shared<log::RotatingWriter>(log::RotatingOptions{logFile.string()}),
                                 std::make_shared<ErrorLinesToStderr>()}),
                 utils::ToLower(env::LogLevel()));
  log::Info(started, "version", version::OlvarisComponent);

  auto asService = platform::IsService();
  // Without knowing how it was started, the program cannot choose between service and command, so
  // this ends it.
  if (!asService) log::Fatal("failed to determine if we are running in service", asService.error());
  if (*asService) {
    log::Info("starting application");
    runService(kServiceName, false);
    log::Default().Flush();
    return 0;
  }

  // Outside the service a command word is required.
  if (argc < 2) log::Fatal("insufficient arguments", Error());
  const std::string word = utils::ToLower(argv[1]);
  log::Info("running command", "command", word);
  // The error goes only to the log, and so to standard error; the exit code below is 0 either way.
  if (Error err = runCommand(word)) {
    log::Error("failed to run command", err, "command", word, "serviceName", kServiceName);
  }
  log::Default().Flush();
  return 0;
}

}  // namespace olvaris::stavelincomponent
