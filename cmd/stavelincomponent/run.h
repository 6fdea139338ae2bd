#pragma once
// The wiring task: builds the running component, then waits for "remove" on
// the channel, takes the component's pages down, stops the HTTPS server and
// ends.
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

}  // namespace olvaris::stavelincomponent
