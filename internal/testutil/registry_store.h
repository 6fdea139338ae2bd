#pragma once
// The registry store the service program reads at start, for tests that run
// the built program.
#include <string>

#include "internal/utils/error.h"

namespace olvaris::testutil {

// Writes the store at `path`: the Stavelin server's certificate path and API
// key (each left out when empty) and, under the component's own key, a
// fresh PKCS#12 written to `componentP12` for its web server.
utils::Error WriteRegistryStore(const std::string& path, const std::string& serverCertPath, const std::string& apiKey,
                                const std::string& componentP12);

}  // namespace olvaris::testutil
