// The telemetry ingestion endpoint: accepts envelopes and journals them.
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

void RegisterTelemetryIngestion(Sim& sim) {
  sim.AddRoute("/v2/track", [](const Request& req, Json& entry) {
    entry["kind"] = "telemetry";
    Json items = Json::array();
    // A JSON array of envelopes, or one envelope per line.
    auto whole = olvaris::utils::json::Parse(req.body);
    if (whole.ok() && whole->is_array()) {
      items = *whole;
    } else if (whole.ok() && whole->is_object()) {
      items.push_back(*whole);
    } else {
      std::size_t pos = 0;
      while (pos < req.body.size()) {
        auto nl = req.body.find('\n', pos);
        if (nl == std::string::npos) nl = req.body.size();
        auto line = olvaris::utils::json::Parse(std::string_view(req.body).substr(pos, nl - pos));
        if (line.ok()) items.push_back(*line);
        pos = nl + 1;
      }
    }
    entry["items"] = items;
    Json reply = Json::object();
    reply["itemsReceived"] = items.size();
    reply["itemsAccepted"] = items.size();
    reply["errors"] = Json::array();
    return Sim::JsonReply(reply);
  });
}

}  // namespace stavelinsim
