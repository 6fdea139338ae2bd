// Operations over the Stavelin external HTTPS API.
#include "internal/log/log.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::stavelin {

// The API key is stored only inside requestParams_, which Call hands to every JsonDo request, so
// no request is built without it; the requester pointer is kept as given.
StavelinImpl::StavelinImpl(std::string baseUrl, std::string apiKey, std::shared_ptr<HttpClient> http,
                           NatsRequester* nats, std::string serverAddress)
    : baseUrl_(std::move(baseUrl)),
      httpClient_(std::move(http)),
      natsClient_(nats),
      serverAddress_(std::move(serverAddress)) {
  requestParams_.ApiKey = std::move(apiKey);
}

// Factory that returns the implementation in a shared_ptr, forwarding the arguments unchanged to
// the constructor.
std::shared_ptr<StavelinImpl> NewStavelin(std::string baseUrl, std::string apiKey, std::shared_ptr<HttpClient> http,
                                          NatsRequester* nats, std::string serverAddress) {
  return std::make_shared<StavelinImpl>(std::move(baseUrl), std::move(apiKey), std::move(http), nats,
                                        std::move(serverAddress));
}

std::string StavelinImpl::CreateUrl(std::string_view facade, std::string_view method) const {
  return CreateStavelinUrl(baseUrl_, facade, method);
}

// Sends one request and decodes its reply through `decode`; body is nullptr for the GET
// operations. With no HTTP client it makes no request and returns an error with status 0;
// otherwise the verb, URL, params, decoder and resultType go to JsonDo unchanged.
utils::Error StavelinImpl::Call(std::string_view verb, std::string_view facade, std::string_view method,
                                const Json* body, const JsonDecoder& decode, std::string_view resultType) {
  if (!httpClient_) return ErrorWithStatus{0, "request failed no HTTPS client"}.ToError();
  return httpClient_->JsonDo(verb, CreateUrl(facade, method), body, nullptr, &requestParams_, decode, resultType);
}

namespace {
// Builds a decoder that writes into `out` by reference, so `out` must outlive the Call it is
// passed to. Decoding runs on a copy, and `out` is replaced only if FromJson returns normally; if
// it throws, `out` keeps its prior value.
template <class T>
JsonDecoder Into(T& out) {
  return [&out](const Json& j) {
    T fresh = out;  // a failed decode leaves nothing half-filled
    FromJson(j, fresh);
    out = std::move(fresh);
  };
}
}  // namespace

// On failure the error is logged and returned; on success only entry.Message is logged, and the
// decoded reply is returned.
utils::Result<AddAuditEntryResponse> StavelinImpl::AddAuditEntry(const AddAuditEntryRequest& entry) {
  AddAuditEntryResponse reply;
  const Json body = ToJson(entry);
  // The entry carries a user token: only its message is ever logged.
  utils::Error err =
      Call("POST", "AuditLogFacade", "AddAuditEntry", &body, Into(reply), "*stavelin.AddAuditEntryResponse");
  if (err) {
    log::Error("Failed to add audit log entry: ", err);
    return err;
  }
  log::Info("Audit log entry added: " + entry.Message);
  return reply;
}

utils::Result<AddEventLogResponse> StavelinImpl::AddEventLogEntry(const AddEventLogEntryRequest& entry) {
  AddEventLogResponse reply;
  const Json body = ToJson(entry);
  utils::Error err =
      Call("POST", "EventLogFacade", "AddEventLogEntry", &body, Into(reply), "*stavelin.AddEventLogResponse");
  if (err) {
    log::Error("Failed to add event log entry: ", err);
    return err;
  }
  log::Info("Event log entry added: " + entry.Message);
  return reply;
}

// GetCamerasResponse is returned as a vector<Camera>. A null reply leaves the list empty rather
// than failing.
utils::Result<std::vector<Camera>> StavelinImpl::GetCameras() {
  GetCamerasResponse reply;
  utils::Error err = Call("GET", "CameraFacade", "GetCameras", nullptr, Into(reply), "*stavelin.GetCamerasResponse");
  if (err) return err;
  return reply;
}

// Subscribes to the given event types and returns only the session ID, which GetEvents takes next.
utils::Result<std::string> StavelinImpl::GetEventsSession(const std::vector<std::string>& eventTypes) {
  GetEventsSessionResponse reply;
  const Json body = ToJson(GetEventsSessionRequest{eventTypes});
  utils::Error err = Call("POST", "EventSubscriptionFacade", "GetEventsSession", &body, Into(reply),
                          "*stavelin.GetEventsSessionResponse");
  if (err) return err;
  return reply.SessionID;
}

// Each wire event is reduced to start time, camera ID and user name. EventName is not checked, so
// every event type in the reply is kept. An event whose StartTime is not RFC 3339 is logged and
// skipped, and the call still succeeds. The parsed time keeps its own offset: "+02:00" gives
// offsetSeconds 7200.
utils::Result<std::vector<snapshots::Event>> StavelinImpl::GetEvents(const std::string& sessionID,
                                                                     std::int64_t timeoutInMs) {
  std::vector<WireEvent> reply;
  const Json body = ToJson(GetEventsRequest{sessionID, timeoutInMs});
  utils::Error err = Call("POST", "EventSubscriptionFacade", "GetEvents", &body, Into(reply), "*[]stavelin.Event");
  if (err) return err;
  std::vector<snapshots::Event> events;
  events.reserve(reply.size());
  for (const auto& e : reply) {
    auto start = utils::ParseRfc3339(e.EventData.StartTime);
    if (!start.ok()) {
      log::Error("Failed to parse StartTime", start.error());
      continue;
    }
    events.push_back(snapshots::Event{*start, e.EventData.CameraID.ID, e.EventData.UserName});
  }
  return events;
}

// Asks for one camera's recorded events between start and stop, with both bounds sent in UTC
// without a fraction. For example, 09:15:30.900+02:00 becomes "2026-01-27T07:15:30". Range always
// requests elements 0 to 1000 in one page, and the reply is returned undecoded further.
utils::Result<GetRecordedEventsResponse> StavelinImpl::GetRecordedEvents(const std::string& cameraID,
                                                                         const utils::Time& start,
                                                                         const utils::Time& stop) {
  GetRecordedEventsRequest req;
  req.CameraIDs.push_back(CameraID{cameraID});
  req.Interval = Interval{FormatRecordedEventTime(start), FormatRecordedEventTime(stop)};
  req.Range = Range{0, 1000};
  const Json body = ToJson(req);
  GetRecordedEventsResponse reply;
  utils::Error err = Call("POST", "RecordedEventFacade", "GetRecordedEvents", &body, Into(reply),
                          "*stavelin.GetRecordedEventsResponse");
  if (err) return err;
  return reply;
}

// Requests are sent in order, duplicates included, with times in each Time's own offset rather
// than UTC. The quality options are fixed. Replies whose Time does not parse are logged and
// dropped. Any reply that parses is read as UTC, so "2026-01-27 10:00:00" becomes 10:00:00Z.
utils::Result<std::vector<snapshots::RecordingSnapshot>> StavelinImpl::GetRecordingSnapshots(
    const std::vector<snapshots::RecordingSnapshotRequest>& requests) {
  GetRecordingSnapshotRequest req;
  for (const auto& r : requests)
    req.SnapshotRequests.push_back(SnapshotRequest{CameraID{r.CameraID}, FormatSnapshotTime(r.Time)});
  req.UseDeltaFrames = true;
  req.RequestedQualityLevel = "highestavailable";
  req.JpegEncodingQualityPercent = 90;
  const Json body = ToJson(req);
  std::vector<RecordingSnapshotResponse> reply;
  utils::Error err = Call("POST", "RecordingSnapshotFacade", "GetSnapshots", &body, Into(reply),
                          "*[]stavelin.RecordingSnapshotResponse");
  if (err) return err;
  std::vector<snapshots::RecordingSnapshot> out;
  out.reserve(reply.size());
  for (const auto& s : reply) {
    auto t = ParseSnapshotTime(s.Time);
    if (!t.ok()) {
      log::Error("Failed to parse recording snapshot time", t.error());
      continue;
    }
    out.push_back(snapshots::RecordingSnapshot{s.CameraID.ID, *t, s.ImageData});
  }
  return out;
}

utils::Result<GetSystemResponse> StavelinImpl::GetSystem() {
  GetSystemResponse reply;
  utils::Error err = Call("GET", "SystemFacade", "GetSystem", nullptr, Into(reply), "*stavelin.GetSystemResponse");
  if (err) return err;
  return reply;
}

utils::Result<GetServerTelemetrySettingsResponse> StavelinImpl::GetServerTelemetrySettings() {
  GetServerTelemetrySettingsResponse reply;
  utils::Error err = Call("GET", "TelemetryFacade", "GetServerTelemetrySettings", nullptr, Into(reply),
                          "*stavelin.GetServerTelemetrySettingsResponse");
  if (err) return err;
  return reply;
}

// Copies the four telemetry fields out of GetServerTelemetrySettings; an error from that call is
// passed on as is.
utils::Result<telemetry::SettingsResponse> StavelinImpl::GetTelemetrySettings() {
  auto r = GetServerTelemetrySettings();
  if (!r.ok()) return r.error();
  return telemetry::SettingsResponse{r->MayShareAnonymousData, r->SessionId, r->UserId, r->DeploymentEnvironment};
}

// Returns CanManageSystem for the token. A rejected token comes back as an error, not as false.
utils::Result<bool> StavelinImpl::IsAdmin(const std::string& userToken) {
  GetUserPermissionsResponse reply;
  const Json body = ToJson(GetUserPermissionsRequest{userToken});
  utils::Error err = Call("POST", "PermissionFacade", "GetUserPermissions", &body, Into(reply),
                          "*stavelin.GetUserPermissionsResponse");
  if (err) return err;
  return reply.CanManageSystem;
}

}  // namespace olvaris::stavelin
