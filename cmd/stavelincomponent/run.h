#pragma once
// The wiring task: builds the running component, then waits for "remove" on
// the channel, takes the component's pages down and signals the wait group.
#include <string>

#include "internal/utils/channel.h"
#include "internal/utils/waitgroup.h"

namespace olvaris::stavelincomponent {

void run(utils::Channel<std::string>& stopChan, utils::WaitGroup& wg);

}  // namespace olvaris::stavelincomponent
