#pragma once
// The plain maintenance routes of the CAD settings: read them, set the
// source from a short JSON body with fixed column names, clear them. The
// web server mounts them behind its rate limiter and administrator check.
#include <functional>

#include "internal/cad/config.h"
#include "internal/utils/error.h"
#include "internal/utils/http_exchange.h"

namespace olvaris::cad {

using GetConfigFunc = std::function<ConfigCad()>;
using RestartFunc = std::function<utils::Result<bool>(const ConfigCad&)>;

// 200 with the settings as one compact JSON object (CAD.json's keys and
// order, <, > and & escaped) and a line feed; 500 when it cannot be encoded.
utils::HttpHandler GetConfigHandler(GetConfigFunc getConfig);
// Body {"path","filename","delimiter","fileFormat"} (keys in any case) into
// the fixed template, then restart: 200 when the manager runs with it, else
// 500 (the settings stay written). A body that is not a JSON object: 500.
utils::HttpHandler SetConfigHandler(RestartFunc restart);
// Restarts with the cleared settings: 200, or 500 when they cannot be written.
utils::HttpHandler ClearConfigHandler(RestartFunc restart);

// The body of "/cad-set-config".
struct payload {
  std::string Path;        // path
  std::string Filename;    // filename
  std::string Delimiter;   // delimiter
  std::string FileFormat;  // fileFormat
};
utils::Result<payload> DecodePayload(const std::string& body);
ConfigCad TemplateConfig(const payload& p);
ConfigCad ClearedConfig();

}  // namespace olvaris::cad
