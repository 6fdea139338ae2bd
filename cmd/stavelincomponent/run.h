#pragma once
// The wiring task: builds the running component, then waits for "remove" on
// the channel, takes the component's pages down, stops the HTTPS server and
// ends.
#include <functional>
#include <string>
#include <vector>

#include "internal/stavelin/webpages.h"
#include "internal/utils/channel.h"

namespace olvaris::stavelincomponent {

void run(utils::Channel<std::string>& stopChan);

// The component's four pages in registration order. The CAD recordings page
// follows `cadEnabled` (the configuration as loaded at start); the
// connection-file page asks its feature toggle each time it is registered.
std::vector<stavelin::WebPage> getAllWebPages(bool cadEnabled);

// The task the service run loop starts: run, unless a test of the run loop
// put a stand-in in its place.
using WiringTask = std::function<void(utils::Channel<std::string>&)>;
WiringTask wiringTask();
void setWiringTaskForTesting(WiringTask task);

}  // namespace olvaris::stavelincomponent
