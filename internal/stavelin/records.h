#pragma once
// Records of the Stavelin external API as they travel. ToJson writes the keys
// in the order the server expects; FromJson reads with the shared JSON rules
// (letter case ignored, null = absent, unknown keys ignored, wrong type
// throws utils::json::DecodeError).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/json.h"
#include "internal/utils/timefmt.h"

namespace olvaris::stavelin {

using utils::json::Json;

// The component's identifier in every audit, event-log and page record.
inline constexpr const char* kPluginId = "quembra_olvaris";

struct CameraID {
  std::string ID;
};

struct Properties {
  std::string Name;
};

struct Camera {
  stavelin::CameraID CameraID;
  stavelin::Properties Properties;
};

using GetCamerasResponse = std::vector<Camera>;

struct Interval {
  std::string StartTime;
  std::string StopTime;
};

struct Range {
  std::int64_t StartIndex = 0;
  std::int64_t NumberOfElements = 0;
};

struct GetRecordedEventsRequest {
  std::vector<stavelin::CameraID> CameraIDs;
  stavelin::Interval Interval;
  stavelin::Range Range;
};

struct RecordedEvent {
  std::int64_t ID = 0;
  stavelin::CameraID CameraID;
  std::optional<std::string> StartTime;  // "Start"
  std::optional<std::string> EndTime;    // "End"
};

struct GetRecordedEventsResponse {
  std::vector<RecordedEvent> RecordedEvents;
};

struct GetEventsSessionRequest {
  std::vector<std::string> Subscriptions;
};

struct GetEventsSessionResponse {
  std::string SessionID;
};

struct GetEventsRequest {
  std::string SessionID;
  std::int64_t TimeoutInMs = 0;
};

struct OlvarisBookmarkEventData {
  std::string StartTime;
  stavelin::CameraID CameraID;
  std::string UserName;
};

// Wire form of one delivered event.
struct WireEvent {
  std::string EventName;
  std::string EventID;
  std::string CreationTime;
  OlvarisBookmarkEventData EventData;
};

struct SnapshotRequest {
  stavelin::CameraID CameraID;
  std::string Time;
};

struct GetRecordingSnapshotRequest {
  std::vector<SnapshotRequest> SnapshotRequests;
  bool UseDeltaFrames = false;
  std::string RequestedQualityLevel;
  std::int64_t JpegEncodingQualityPercent = 0;
};

struct RecordingSnapshotResponse {
  stavelin::CameraID CameraID;
  std::string Time;
  std::string ImageData;
};

struct GetSystemResponse {
  std::string Name;
};

struct GetServerTelemetrySettingsResponse {
  bool MayShareAnonymousData = false;
  std::string SessionId;
  std::string UserId;
  std::string DeploymentEnvironment;
};

struct GetUserPermissionsRequest {
  std::string UserToken;
};

struct GetUserPermissionsResponse {
  bool CanManageSystem = false;
};

struct AddAuditEntryRequest {
  std::string PluginId;
  std::string OccurrenceTime;
  std::string Message;
  std::string Details;
  std::string UserToken;
};

struct AddAuditEntryResponse {
  std::string Type;
  std::string Message;
};

struct AddEventLogEntryRequest {
  std::string PluginId;
  std::string OccurrenceTime;
  std::string Message;
};

struct AddEventLogResponse {
  std::string Type;
  std::string Message;
};

// Audit and event-log time: UTC, "2026-12-14 10:31:20.1234567" (exactly
// seven fraction digits, cut not rounded, no zone).
std::string FormatAuditTime(const utils::Time& t);
std::string AuditTimeNow();

// Recorded-event window bound: UTC "2026-01-27T07:15:30" (fraction cut).
std::string FormatRecordedEventTime(const utils::Time& t);
// Snapshot request time: the time's own offset, "2026-01-27 09:15:30".
std::string FormatSnapshotTime(const utils::Time& t);
// Reads "2026-01-27 09:15:30" (a fraction after the seconds is accepted) as UTC.
utils::Result<utils::Time> ParseSnapshotTime(std::string_view text);

Json ToJson(const CameraID& v);
Json ToJson(const Interval& v);
Json ToJson(const Range& v);
Json ToJson(const GetRecordedEventsRequest& v);
Json ToJson(const GetEventsSessionRequest& v);
Json ToJson(const GetEventsRequest& v);
Json ToJson(const SnapshotRequest& v);
Json ToJson(const GetRecordingSnapshotRequest& v);
Json ToJson(const GetUserPermissionsRequest& v);
Json ToJson(const AddAuditEntryRequest& v);
Json ToJson(const AddEventLogEntryRequest& v);

void FromJson(const Json& j, CameraID& out);
void FromJson(const Json& j, Camera& out);
void FromJson(const Json& j, GetCamerasResponse& out);
void FromJson(const Json& j, Range& out);
void FromJson(const Json& j, RecordedEvent& out);
void FromJson(const Json& j, GetRecordedEventsResponse& out);
void FromJson(const Json& j, GetEventsSessionResponse& out);
void FromJson(const Json& j, WireEvent& out);
void FromJson(const Json& j, std::vector<WireEvent>& out);
void FromJson(const Json& j, RecordingSnapshotResponse& out);
void FromJson(const Json& j, std::vector<RecordingSnapshotResponse>& out);
void FromJson(const Json& j, GetSystemResponse& out);
void FromJson(const Json& j, GetServerTelemetrySettingsResponse& out);
void FromJson(const Json& j, GetUserPermissionsResponse& out);
void FromJson(const Json& j, AddAuditEntryResponse& out);
void FromJson(const Json& j, AddEventLogResponse& out);

}  // namespace olvaris::stavelin
