#pragma once
// The steps of the backup command, with the waits and the NATS client that
// its tests replace.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "cmd/stavelincomponent/backup.h"
#include "internal/nats/nats.h"
#include "internal/utils/error.h"

namespace olvaris::stavelincomponent::detail {

// The waits of one backup; tests shorten them.
struct BackupOptions {
  std::chrono::milliseconds connectWait{30000};  // for the first NATS connection
  std::chrono::milliseconds statusWait{60000};   // since the last status event on the subject
  // Status events held for the command while it handles the previous one,
  // so that a quick "Ok" right after "Running" is not lost.
  std::size_t eventBuffer = 256;
  // The NATS client of this process, set up when called.
  std::function<nats::Client&()> natsSetup = []() -> nats::Client& { return nats::Setup(); };
};

utils::Error backup(const BackupOptions& options);
utils::Error backupDb(const std::string& folder, const BackupOptions& options = {});
utils::Error copyFileToBackup(const std::string& source, const std::string& folder);

}  // namespace olvaris::stavelincomponent::detail
