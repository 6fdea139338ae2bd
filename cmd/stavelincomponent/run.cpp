#include "cmd/stavelincomponent/run.h"

#include "internal/log/log.h"

namespace olvaris::stavelincomponent {

// Nothing is wired yet: the task only takes part in the orderly stop.
void run(utils::Channel<std::string>& stopChan, utils::WaitGroup& wg) {
  while (auto msg = stopChan.Receive()) {
    if (*msg == "remove") {
      wg.Done();
      return;
    }
    log::Info("went to default", "message", *msg);
  }
}

}  // namespace olvaris::stavelincomponent
