#pragma once
// The task the service run loop starts: run, unless a test of the run loop
// put a stand-in in its place.
#include <functional>
#include <string>

#include "internal/utils/channel.h"

namespace olvaris::stavelincomponent::detail {

using WiringTask = std::function<void(utils::Channel<std::string>&)>;
WiringTask CurrentWiringTask();
void SetWiringTaskForTesting(WiringTask task);

}  // namespace olvaris::stavelincomponent::detail
