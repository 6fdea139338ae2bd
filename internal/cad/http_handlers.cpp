/*
 * Implements the CAD maintenance routes. DecodePayload turns a request body into a payload, and
 * TemplateConfig builds a ConfigCad from it with fixed column mappings. The set and clear handlers
 * pass that or the default settings to the injected restart function and map its result to a
 * status code. GetConfigHandler serializes whatever the injected getter returns.
 */
#include "internal/cad/http_handlers.h"

#include <sstream>

#include "internal/cad/detail/config.h"

namespace olvaris::cad {

using utils::HttpReply;
using utils::HttpRequest;
using utils::json::Json;

namespace {
utils::Error Invalid(std::string_view why) {
  std::string msg = "invalid payload: ";
  msg.append(why);
  return utils::Error(std::move(msg));
}
}  // namespace

utils::Result<payload> DecodePayload(const std::string& body) {
  // One JSON value is read; what follows it is not looked at.
  std::istringstream in(body);
  // Parse failures of the stream extraction arrive as exceptions and become an "invalid payload:"
  // error carrying the parser's message.
  Json j;
  try {
    in >> j;
  } catch (const std::exception& e) {
    return Invalid(e.what());
  }
  if (!j.is_object()) return Invalid("not a JSON object");
  payload p;
  try {
    // Per the tests, keys match in any case, a missing or null key leaves the field empty, and a
    // non-string value throws DecodeError.
    const utils::json::ObjectReader r(j, "payload");
    r.String("path", p.Path);
    r.String("filename", p.Filename);
    r.String("delimiter", p.Delimiter);
    r.String("fileFormat", p.FileFormat);
  } catch (const utils::json::DecodeError& e) {
    return Invalid(e.what());
  }
  return p;
}

ConfigCad TemplateConfig(const payload& p) {
  ConfigCad c;
  c.CADPath = p.Path;
  c.CADFileName = p.Filename;
  c.CsvDelimiter = p.Delimiter;
  c.FileFormat = p.FileFormat;
  // The column names are fixed; the payload cannot choose them.
  c.CadMappings = Mappings{
      .OfficerNameColumn = "officername",
      .CaseNumberColumn = "casenumber",
      .DispatchIdColumn = "cadeventnumber",
      .CategoryColumn = "finalincidentclassification",
      .DispatchTimeColumn = "officerdispatcheddatetime",
      .ClearanceTimeColumn = "officercleareddatetime",
  };
  // Enabled is always set on and IsNetworkDrive off, whatever the payload holds.
  c.Enabled = true;
  c.IsNetworkDrive = false;
  return c;
}

// The cleared settings are the defaults; per the tests they carry a "," delimiter with everything
// else empty or false.
ConfigCad ClearedConfig() { return detail::DefaultConfig(); }

utils::HttpHandler GetConfigHandler(GetConfigFunc getConfig) {
  return [getConfig = std::move(getConfig)](const HttpRequest&) {
    const ConfigCad config = getConfig();
    try {
      return HttpReply{200, "application/json",
                       utils::json::Write(ConfigToJson(config), {.indent = -1, .escapeHtml = true}) + "\n"};
    } catch (const std::exception&) {
      return HttpReply{500, "", ""};
    }
  };
}

utils::HttpHandler SetConfigHandler(RestartFunc restart) {
  return [restart = std::move(restart)](const HttpRequest& req) {
    auto p = DecodePayload(req.body);
    // A body that fails to decode answers 500 without calling restart.
    if (!p) return HttpReply{500, "", ""};
    auto running = restart(TemplateConfig(*p));
    // 200 only when restart succeeded and reports the manager running; an error or false both give
    // 500.
    return HttpReply{running.ok() && *running ? 200 : 500, "", ""};
  };
}

utils::HttpHandler ClearConfigHandler(RestartFunc restart) {
  return [restart = std::move(restart)](const HttpRequest&) {
    auto result = restart(ClearedConfig());
    // Only a restart error gives 500 here; a false result, the usual outcome for cleared settings,
    // still answers 200.
    return HttpReply{result.ok() ? 200 : 500, "", ""};
  };
}

}  // namespace olvaris::cad
