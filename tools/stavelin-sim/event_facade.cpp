// EventSubscriptionFacade (bookmark events, long-polled) and RecordingSnapshotFacade.
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

using olvaris::utils::json::ObjectReader;

void RegisterEventFacades(Sim& sim) {
  // Each session gets id "session-N" from sim.nextSession under sim.mu and starts with nothing
  // delivered, so a new session sees every bookmark again.
  sim.AddApi("EventSubscriptionFacade", "GetEventsSession", "POST", [&sim](const Json& body) {
    ObjectReader r(body, "GetEventsSessionRequest");
    Sim::Session s;
    r.StringList("subscriptions", s.subscriptions);
    std::lock_guard lk(sim.mu);
    const std::string id = "session-" + std::to_string(sim.nextSession++);
    sim.sessions[id] = std::move(s);
    return Sim::JsonReply(Json{{"SessionId", id}});
  });

  sim.AddApi("EventSubscriptionFacade", "GetEvents", "POST", [&sim](const Json& body) {
    ObjectReader r(body, "GetEventsRequest");
    std::string id;
    std::int64_t timeoutMs = 0;
    r.String("sessionId", id);
    r.Int64("timeoutInMs", timeoutMs);
    // The wait is clamped to between 0 and the scenario's maxLongPollMs. A timeoutInMs of 30000
    // with a limit of 5000 waits at most 5 s, and a negative timeout returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                                                 0, std::min(timeoutMs, sim.Shared()->maxLongPollMs)));
    std::unique_lock lk(sim.mu);
    // The counter is shared by every session and taken once per call, so availableFromPoll
    // compares against this call's number across all wake-ups.
    const std::int64_t poll = ++sim.getEventsCalls;
    for (;;) {
      auto it = sim.sessions.find(id);
      // The session is looked up again on each pass because mu is released during the wait.
      if (it == sim.sessions.end()) return Sim::TypedError(400, "SessionNotFound", "unknown session " + id);
      // Read in place: a copy per wake-up costs as much as the scenario is large.
      const auto shared = sim.Shared();
      const Scenario& sc = *shared;
      const auto now = std::chrono::steady_clock::now();
      const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - sim.Started()).count();
      Json out = Json::array();
      std::int64_t nextDue = -1;
      // Each bookmark is delivered at most once per session, identified by its index. It is held
      // back until both the poll number and the milliseconds since sim start reach its thresholds,
      // and nextDue tracks the soonest time-gated one.
      for (std::size_t i = 0; i < sc.bookmarks.size(); ++i) {
        const Bookmark& b = sc.bookmarks[i];
        if (it->second.delivered.count(i)) continue;
        if (b.availableFromPoll > poll) continue;
        if (b.availableAfterMs > sinceStart) {
          if (nextDue < 0 || b.availableAfterMs < nextDue) nextDue = b.availableAfterMs;
          continue;
        }
        it->second.delivered.insert(i);
        Json ev = Json::object();
        ev["EventName"] = b.eventName;
        ev["EventId"] = b.eventId;
        ev["CreationTime"] = b.creationTime;
        ev["EventData"] =
            Json{{"StartTime", b.startTime}, {"CameraId", Json{{"Id", b.cameraId}}}, {"UserName", b.userName}};
        out.push_back(std::move(ev));
      }
      // Returns as soon as any bookmark is ready, or an empty array at the deadline.
      if (!out.empty() || now >= deadline) return Sim::JsonReply(out);
      auto wake = deadline;
      // Waking at the next due bookmark avoids sleeping to the deadline. A notify on sim.changed,
      // or a spurious wake-up, just triggers a rescan.
      if (nextDue >= 0) wake = std::min(wake, sim.Started() + std::chrono::milliseconds(nextDue));
      sim.changed.wait_until(lk, wake);
    }
  });

  sim.AddApi("RecordingSnapshotFacade", "GetSnapshots", "POST", [&sim](const Json& body) {
    ObjectReader r(body, "GetRecordingSnapshotRequest");
    const auto shared = sim.Shared();
    const Scenario& sc = *shared;
    Json out = Json::array();
    if (const Json* reqs = r.Array("snapshotRequests")) {
      for (const auto& q : *reqs) {
        ObjectReader qr(q, "SnapshotRequest");
        std::string camera, time;
        if (const Json* c = qr.Object("cameraId")) ObjectReader(*c, "cameraId").String("Id", camera);
        qr.String("time", time);
        const Snapshot* hit = nullptr;
        // There is no break, so when several snapshots match the camera and exact time string, the
        // last one wins.
        for (const auto& s : sc.snapshots)
          if (s.cameraId == camera && s.time == time) hit = &s;
        std::string image = hit ? hit->imageData : sc.defaultSnapshotImage;
        // Without a match and without a default image, the request is left out of the reply rather
        // than answered empty.
        if (image.empty()) continue;  // nothing recorded there
        Json e = Json::object();
        e["CameraId"] = Json{{"Id", camera}};
        // A matched snapshot's non-empty replyTime replaces the requested time in the reply.
        e["Time"] = hit && !hit->replyTime.empty() ? hit->replyTime : time;
        e["ImageData"] = image;
        out.push_back(std::move(e));
      }
    }
    return Sim::JsonReply(out);
  });
}

}  // namespace stavelinsim
