#include "internal/snapshots/handler.h"

#include "internal/log/log.h"
#include "internal/snapshots/config.h"

namespace olvaris::snapshots {

HttpHandler ClearConfigHandler(std::function<void()> stop) {
  return [stop = std::move(stop)](const HttpRequest&) {
    if (stop) stop();
    // The caller always gets 200; a settings file that could not be written
    // is worth a line in the log, since memory then keeps the old values.
    if (auto err = SetIsEnabled(false)) log::Error("failed to clear snapshot settings", err);
    if (auto err = SetLocation("")) log::Error("failed to clear snapshot settings", err);
    return HttpReply{.status = 200};
  };
}

}  // namespace olvaris::snapshots
