// CameraFacade and RecordedEventFacade.
#include <optional>

#include "internal/utils/timefmt.h"
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

using olvaris::utils::json::ObjectReader;

namespace {

// Request bounds are UTC without a zone ("2026-01-27T07:15:30").
std::optional<olvaris::utils::Time> ParseBound(const std::string& text) {
  // The bound carries no zone of its own, so appending "Z" makes ParseRfc3339 read it as UTC. An
  // empty string, as when the request has no Interval, fails to parse and gives nullopt, which the
  // caller turns into a 400.
  auto t = olvaris::utils::ParseRfc3339(text + "Z");
  if (!t.ok()) return std::nullopt;
  return *t;
}

// An absent time and an unparsable time both give nullopt, so the overlap test treats that end of
// the event as unbounded.
std::optional<olvaris::utils::Time> ParseEventTime(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = olvaris::utils::ParseRfc3339(*text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

void RegisterCameraFacades(Sim& sim) {
  // Lists every scenario camera in scenario order as
  // {"CameraId":{"Id":...},"Properties":{"Name":...}}; the request body is not read.
  sim.AddApi("CameraFacade", "GetCameras", "GET", [&sim](const Json&) {
    Json out = Json::array();
    const auto scenario = sim.Shared();  // no copy per request: scenarios can be large
    for (const auto& c : scenario->cameras) {
      Json cam = Json::object();
      cam["CameraId"] = Json{{"Id", c.id}};
      cam["Properties"] = Json{{"Name", c.name}};
      out.push_back(std::move(cam));
    }
    return Sim::JsonReply(out);
  });

  sim.AddApi("RecordedEventFacade", "GetRecordedEvents", "POST", [&sim](const Json& body) {
    ObjectReader r(body, "GetRecordedEventsRequest");
    std::vector<std::string> ids;
    // Without CameraIds the id list stays empty, no camera matches, and the reply carries an empty
    // RecordedEvents array.
    if (const Json* a = r.Array("CameraIds")) {
      for (const auto& c : *a) {
        std::string id;
        ObjectReader(c, "CameraId").String("Id", id);
        ids.push_back(id);
      }
    }
    std::string startText, stopText;
    if (const Json* iv = r.Object("Interval")) {
      ObjectReader ir(*iv, "Interval");
      ir.String("StartTime", startText);
      ir.String("StopTime", stopText);
    }
    const auto from = ParseBound(startText);
    const auto to = ParseBound(stopText);
    if (!from || !to) return Sim::TypedError(400, "InvalidInterval", "interval times must read yyyy-MM-ddTHH:mm:ss");
    // Paging defaults: start at the first match and return at most 1000 events.
    std::int64_t startIndex = 0, count = 1000;
    if (const Json* rg = r.Object("Range")) {
      ObjectReader rr(*rg, "Range");
      rr.Int64("startIndex", startIndex);
      rr.Int64("numberOfElements", count);
    }
    Json events = Json::array();
    std::int64_t index = 0;
    const auto scenario = sim.Shared();  // no copy per request: scenarios can be large
    for (const auto& c : scenario->cameras) {
      if (std::find(ids.begin(), ids.end(), c.id) == ids.end()) continue;
      for (const auto& e : c.recordedEvents) {
        // Overlap with the window; an event time that does not parse counts as open.
        const auto s = ParseEventTime(e.start);
        const auto en = ParseEventTime(e.end);
        // The window is half-open. With a window of 07:00–08:00, an event from 08:00 to 08:10 is
        // skipped here and one from 06:50 to 07:00 is skipped below, while 06:50–07:01 is kept.
        if (s && *s >= *to) continue;
        if (en && *en <= *from) continue;
        // index counts every overlapping event across the chosen cameras, in camera order and then
        // event order, and it increments even for kept events. With startIndex 2 and count 3,
        // matches 0 and 1 are skipped, 2–4 are returned and 5 onward are dropped. A count of 0 or
        // less returns nothing.
        if (index++ < startIndex || static_cast<std::int64_t>(events.size()) >= count) continue;
        Json ev = Json::object();
        ev["Id"] = e.id;
        ev["CameraId"] = Json{{"Id", c.id}};
        // Start and End are echoed as the scenario's raw text, not reformatted.
        if (e.start) ev["Start"] = *e.start;
        if (e.end) ev["End"] = *e.end;
        events.push_back(std::move(ev));
      }
    }
    return Sim::JsonReply(Json{{"RecordedEvents", events}});
  });
}

}  // namespace stavelinsim
