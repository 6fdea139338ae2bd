#pragma once
// The reset route of the snapshot settings, framework-neutral: the web
// server turns its requests into HttpRequest and writes the HttpReply back.
#include <functional>

#include "internal/utils/http_exchange.h"

namespace olvaris::snapshots {

using HttpRequest = utils::HttpRequest;
using HttpReply = utils::HttpReply;
using HttpHandler = utils::HttpHandler;

// The handler of "/snapshots-clear-config": calls stop (the manager's Stop),
// then disables the export and clears its folder. Answers 200 with no body
// whatever the method and body; a failed settings write is logged.
HttpHandler ClearConfigHandler(std::function<void()> stop);

}  // namespace olvaris::snapshots
