#pragma once
// The library-level pieces of the client: messages with the component's
// headers and the disconnect line's reason. For the client's own code and
// its tests; the rest of the program sees only internal/nats/nats.h.
#include <nats/nats.h>

#include <optional>
#include <string>

#include "internal/nats/nats.h"

namespace olvaris::nats::detail {

// Builds a message with the component's headers; "headerVersion" and
// "messageId" are written only when both are given. The caller owns the
// message (natsMsg_Destroy). Null when the library refuses.
natsMsg* CreateNatsMessage(const std::string& subject, const std::string& payload, const std::string& correlationId,
                           const std::string& messageVersion, const std::string& applicationInstanceId,
                           const std::optional<std::string>& headerVersion = std::nullopt,
                           const std::optional<std::string>& messageId = std::nullopt);

// Reads the component's header fields; missing keys (or no headers at all)
// read as empty texts, and headerVersion / messageId are always present.
Header ExtractNatsHeader(natsMsg* msg);

// The disconnect line's reason: " Reason: Nats broker is down" for an end of
// file, " Reason: \"...\"" for another error, nothing without one.
std::string DisconnectReason(const std::optional<std::string>& error);

}  // namespace olvaris::nats::detail
