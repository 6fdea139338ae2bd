// SystemFacade, TelemetryFacade, PermissionFacade, AuditLogFacade, EventLogFacade.
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

using olvaris::utils::json::ObjectReader;

void RegisterSystemFacades(Sim& sim) {
  // Each handler captures sim by reference, so sim must outlive every handler registered here.
  sim.AddApi("SystemFacade", "GetSystem", "GET", [&sim](const Json&) {
    return Sim::JsonReply(Json{{"Name", sim.Shared()->systemName}});
  });

  sim.AddApi("TelemetryFacade", "GetServerTelemetrySettings", "GET", [&sim](const Json&) {
    // Copies the settings because the pointer returned by Shared lives only until the end of this
    // statement.
    const Telemetry t = sim.Shared()->telemetry;
    Json j = Json::object();
    j["MayShareAnonymousData"] = t.mayShareAnonymousData;
    j["SessionId"] = t.sessionId;
    j["UserId"] = t.userId;
    j["DeploymentEnvironment"] = t.deploymentEnvironment;
    return Sim::JsonReply(j);
  });

  sim.AddApi("PermissionFacade", "GetUserPermissions", "POST", [&sim](const Json& body) {
    std::string token;
    ObjectReader(body, "GetUserPermissionsRequest").String("UserToken", token);
    // Kept in a local so the snapshot stays alive for the whole loop.
    const auto shared = sim.Shared();
    for (const auto& u : shared->users)
      if (!token.empty() && u.token == token) return Sim::JsonReply(Json{{"CanManageSystem", u.canManageSystem}});
    // An empty or unknown token gets a plain-text 401, not a TypedError.
    Response r;
    r.status = 401;
    r.body = "invalid user token";
    r.contentType = "text/plain";
    return r;
  });

  // Builds one handler per entry kind; `what` names the reader and the success text, for example
  // "AuditEntry added". PluginId is the only member that is required.
  auto entry = [](const char* what) {
    return [what](const Json& body) {
      std::string plugin, message;
      ObjectReader r(body, what);
      r.String("PluginId", plugin);
      r.String("Message", message);
      if (plugin.empty()) return Sim::TypedError(400, "ValidationError", "PluginId is required");
      return Sim::JsonReply(Json{{"Type", "Success"}, {"Message", std::string(what) + " added"}});
    };
  };
  sim.AddApi("AuditLogFacade", "AddAuditEntry", "POST", entry("AuditEntry"));
  sim.AddApi("EventLogFacade", "AddEventLogEntry", "POST", entry("EventLogEntry"));
}

}  // namespace stavelinsim
