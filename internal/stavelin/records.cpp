/*
 * Translates between the request and reply records and JSON, and formats and parses the time
 * strings the server uses. One constexpr Fields table per record maps its JSON member names to
 * struct members, nesting other tables for sub-objects and list elements. The ToJson and FromJson
 * overloads are thin wrappers over those tables: ToJson exists for records that are sent, FromJson
 * for those that are read. Replies that are bare JSON arrays go through ReadTopArray instead.
 * Audit and recorded-event times go out in UTC, snapshot times in the caller's offset, and
 * snapshot reply times are parsed strictly and taken as UTC.
 */
#include "internal/stavelin/records.h"

#include <charconv>

#include "internal/utils/json_fields.h"

namespace olvaris::stavelin {

using utils::json::DecodeError;

namespace {

// Returns a copy with every `from` replaced; here it swaps the "T" date/time separator that
// FormatNoZone emits for a space.
std::string Replace(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// Decodes a reply that is a bare JSON array. Null returns at once and leaves `out` as it was,
// which gives an empty list for a fresh reply. Any other non-array throws DecodeError naming the
// JSON type and `what`. If an element fails, `out` stays cleared and holds only the elements
// decoded before it.
template <class T>
void ReadTopArray(const Json& j, std::vector<T>& out, const char* what) {
  if (j.is_null()) return;
  if (!j.is_array()) throw DecodeError(std::string("cannot decode ") + utils::json::TypeName(j) + " into " + what);
  out.clear();
  for (const auto& e : j) {
    T v{};
    FromJson(e, v);
    out.push_back(std::move(v));
  }
}

// Reads exactly n ASCII digits at pos as a decimal number, e.g. "2026" to 2026. It fails if the
// span runs past the end or holds a non-digit, and writes `out` only on success.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Converts to offset 0 and keeps seven fraction digits. For example, 2026-01-27T09:15:30.900+02:00
// gives "2026-01-27 07:15:30.9000000", and 123456789 ns is cut to .1234567.
std::string FormatAuditTime(const utils::Time& t) { return Replace(utils::FormatNoZone(t.In(0), 7), 'T', ' '); }

std::string AuditTimeNow() { return FormatAuditTime(utils::Time::Now()); }

// UTC without fraction, keeping the "T": 10:00:00+02:00 gives "…T08:00:00".
std::string FormatRecordedEventTime(const utils::Time& t) { return utils::FormatNoZone(t.In(0), 0); }

// Keeps the time's own offset without converting and drops the zone: 10:00:00.5+02:00 gives
// "2026-01-27 10:00:00".
std::string FormatSnapshotTime(const utils::Time& t) { return Replace(utils::FormatNoZone(t, 0), 'T', ' '); }

// Accepts only "YYYY-MM-DD H[H]:MM:SS", optionally followed by a fraction after "." or ",". The
// result is taken as UTC, since the string has no zone.
utils::Result<utils::Time> ParseSnapshotTime(std::string_view s) {
  // Every error message starts with this prefix, which quotes the input and the expected layout.
  const std::string quoted = "parsing time \"" + std::string(s) + "\" as \"2006-01-02 15:04:05\": ";
  int year, month, day, hour, minute, second;
  std::size_t p = 0;
  // Year, month and day must have exactly 4, 2 and 2 digits with "-" and a space between them.
  // Each size check comes before its index, so short input fails here instead of reading past the
  // end.
  if (!Digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !Digits(s, 5, 2, month) || s.size() < 8 || s[7] != '-' ||
      !Digits(s, 8, 2, day) || s.size() < 11 || s[10] != ' ')
    return utils::Error(quoted + "cannot parse date");
  p = 11;
  // The hour may have one digit or two.
  if (!Digits(s, p, 2, hour)) {
    if (!Digits(s, p, 1, hour)) return utils::Error(quoted + "cannot parse hour");
    p += 1;
  } else {
    p += 2;
  }
  if (p >= s.size() || s[p] != ':' || !Digits(s, p + 1, 2, minute)) return utils::Error(quoted + "cannot parse minute");
  p += 3;
  if (p >= s.size() || s[p] != ':' || !Digits(s, p + 1, 2, second)) return utils::Error(quoted + "cannot parse second");
  p += 3;
  std::int64_t nanos = 0;
  // Up to nine fraction digits are kept, further ones are skipped, and the value is padded to
  // nanoseconds: ".25" gives 25, then 250000000.
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
    std::size_t q = p + 1;
    int n = 0;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
      if (n < 9) {
        nanos = nanos * 10 + (s[q] - '0');
        ++n;
      }
      ++q;
    }
    // A separator with no digit after it is an error.
    if (q == p + 1) return utils::Error(quoted + "cannot parse fraction");
    for (; n < 9; ++n) nanos *= 10;
    p = q;
  }
  // Syntax is checked in full before any range, so "09:15:30Z" fails here with extra text "Z".
  if (p != s.size()) return utils::Error(quoted + "extra text: \"" + std::string(s.substr(p)) + "\"");
  if (month < 1 || month > 12) return utils::Error(quoted + "month out of range");
  if (hour > 23) return utils::Error(quoted + "hour out of range");
  if (minute > 59) return utils::Error(quoted + "minute out of range");
  if (second > 59) return utils::Error(quoted + "second out of range");
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // The calendar check catches what the digit checks cannot, such as day 0 or 2026-02-30.
  if (!ymd.ok()) return utils::Error(quoted + "day out of range");
  // The wall-clock fields are summed as UTC and the offset is set to 0; no zone is ever applied.
  const auto tp = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanos};
  utils::Time t;
  t.utc = time_point_cast<nanoseconds>(tp);
  t.offsetSeconds = 0;
  return t;
}

namespace {

using utils::json::Fields;
using utils::json::Member;

// Member name spellings differ by record ("Id", "CameraId", "cameraId", "startIndex"), and each
// table must use exactly what the server sends or expects.
constexpr Fields kCameraIdFields{"CameraID", Member("Id", &CameraID::ID)};
constexpr Fields kPropertiesFields{"Properties", Member("Name", &Properties::Name)};
// A camera nests two tables: the ID object under "CameraId" and the name under "Properties".
constexpr Fields kCameraFields{"Camera", Member("CameraId", &Camera::CameraID, kCameraIdFields),
                               Member("Properties", &Camera::Properties, kPropertiesFields)};
constexpr Fields kIntervalFields{"Interval", Member("StartTime", &Interval::StartTime),
                                 Member("StopTime", &Interval::StopTime)};
constexpr Fields kRangeFields{"Range", Member("startIndex", &Range::StartIndex),
                              Member("numberOfElements", &Range::NumberOfElements)};
// CameraIds is a list, and each element is written through the CameraID table.
constexpr Fields kRecordedEventsRequestFields{
    "GetRecordedEventsRequest", Member("CameraIds", &GetRecordedEventsRequest::CameraIDs, kCameraIdFields),
    Member("Interval", &GetRecordedEventsRequest::Interval, kIntervalFields),
    Member("Range", &GetRecordedEventsRequest::Range, kRangeFields)};
// The window bounds arrive as "Start" and "End".
constexpr Fields kRecordedEventFields{
    "RecordedEvent", Member("Id", &RecordedEvent::ID), Member("CameraId", &RecordedEvent::CameraID, kCameraIdFields),
    Member("Start", &RecordedEvent::StartTime), Member("End", &RecordedEvent::EndTime)};
constexpr Fields kRecordedEventsResponseFields{
    "GetRecordedEventsResponse",
    Member("RecordedEvents", &GetRecordedEventsResponse::RecordedEvents, kRecordedEventFields)};
constexpr Fields kEventsSessionRequestFields{"GetEventsSessionRequest",
                                             Member("subscriptions", &GetEventsSessionRequest::Subscriptions)};
constexpr Fields kEventsSessionResponseFields{"GetEventsSessionResponse",
                                              Member("SessionId", &GetEventsSessionResponse::SessionID)};
constexpr Fields kEventsRequestFields{"GetEventsRequest", Member("sessionId", &GetEventsRequest::SessionID),
                                      Member("timeoutInMs", &GetEventsRequest::TimeoutInMs)};
// The payload of a bookmark event. It is decoded inside each wire event through kWireEventFields.
constexpr Fields kBookmarkFields{"OlvarisBookmarkEventData", Member("StartTime", &OlvarisBookmarkEventData::StartTime),
                                 Member("CameraId", &OlvarisBookmarkEventData::CameraID, kCameraIdFields),
                                 Member("UserName", &OlvarisBookmarkEventData::UserName)};
constexpr Fields kWireEventFields{
    "Event", Member("EventName", &WireEvent::EventName), Member("EventId", &WireEvent::EventID),
    Member("CreationTime", &WireEvent::CreationTime), Member("EventData", &WireEvent::EventData, kBookmarkFields)};
// Requests use lower-case "cameraId" and "time", while the reply table below reads "CameraId" and
// "Time".
constexpr Fields kSnapshotRequestFields{"SnapshotRequest",
                                        Member("cameraId", &SnapshotRequest::CameraID, kCameraIdFields),
                                        Member("time", &SnapshotRequest::Time)};
constexpr Fields kRecordingSnapshotRequestFields{
    "GetRecordingSnapshotRequest",
    Member("snapshotRequests", &GetRecordingSnapshotRequest::SnapshotRequests, kSnapshotRequestFields),
    Member("useDeltaFrames", &GetRecordingSnapshotRequest::UseDeltaFrames),
    Member("requestedQualityLevel", &GetRecordingSnapshotRequest::RequestedQualityLevel),
    Member("jpegEncodingQualityPercent", &GetRecordingSnapshotRequest::JpegEncodingQualityPercent)};
constexpr Fields kSnapshotResponseFields{
    "RecordingSnapshotResponse", Member("CameraId", &RecordingSnapshotResponse::CameraID, kCameraIdFields),
    Member("Time", &RecordingSnapshotResponse::Time), Member("ImageData", &RecordingSnapshotResponse::ImageData)};
constexpr Fields kSystemFields{"GetSystemResponse", Member("Name", &GetSystemResponse::Name)};
constexpr Fields kTelemetrySettingsFields{
    "GetServerTelemetrySettingsResponse",
    Member("MayShareAnonymousData", &GetServerTelemetrySettingsResponse::MayShareAnonymousData),
    Member("SessionId", &GetServerTelemetrySettingsResponse::SessionId),
    Member("UserId", &GetServerTelemetrySettingsResponse::UserId),
    Member("DeploymentEnvironment", &GetServerTelemetrySettingsResponse::DeploymentEnvironment)};
constexpr Fields kPermissionsRequestFields{"GetUserPermissionsRequest",
                                           Member("UserToken", &GetUserPermissionsRequest::UserToken)};
constexpr Fields kPermissionsResponseFields{"GetUserPermissionsResponse",
                                            Member("CanManageSystem", &GetUserPermissionsResponse::CanManageSystem)};
// The audit request carries the user token as a body member.
constexpr Fields kAuditRequestFields{"AddAuditEntryRequest",
                                     Member("PluginId", &AddAuditEntryRequest::PluginId),
                                     Member("OccurrenceTime", &AddAuditEntryRequest::OccurrenceTime),
                                     Member("Message", &AddAuditEntryRequest::Message),
                                     Member("Details", &AddAuditEntryRequest::Details),
                                     Member("UserToken", &AddAuditEntryRequest::UserToken)};
constexpr Fields kAuditResponseFields{"AddAuditEntryResponse", Member("Type", &AddAuditEntryResponse::Type),
                                      Member("Message", &AddAuditEntryResponse::Message)};
constexpr Fields kEventLogRequestFields{"AddEventLogEntryRequest",
                                        Member("PluginId", &AddEventLogEntryRequest::PluginId),
                                        Member("OccurrenceTime", &AddEventLogEntryRequest::OccurrenceTime),
                                        Member("Message", &AddEventLogEntryRequest::Message)};
constexpr Fields kEventLogResponseFields{"AddEventLogResponse", Member("Type", &AddEventLogResponse::Type),
                                         Member("Message", &AddEventLogResponse::Message)};

}  // namespace

// Each ToJson writes a record through its table.
Json ToJson(const CameraID& v) { return kCameraIdFields.Write(v); }
Json ToJson(const Interval& v) { return kIntervalFields.Write(v); }
Json ToJson(const Range& v) { return kRangeFields.Write(v); }
Json ToJson(const GetRecordedEventsRequest& v) { return kRecordedEventsRequestFields.Write(v); }
Json ToJson(const GetEventsSessionRequest& v) { return kEventsSessionRequestFields.Write(v); }
Json ToJson(const GetEventsRequest& v) { return kEventsRequestFields.Write(v); }
Json ToJson(const SnapshotRequest& v) { return kSnapshotRequestFields.Write(v); }
Json ToJson(const GetRecordingSnapshotRequest& v) { return kRecordingSnapshotRequestFields.Write(v); }
Json ToJson(const GetUserPermissionsRequest& v) { return kPermissionsRequestFields.Write(v); }
Json ToJson(const AddAuditEntryRequest& v) { return kAuditRequestFields.Write(v); }
Json ToJson(const AddEventLogEntryRequest& v) { return kEventLogRequestFields.Write(v); }

// Each FromJson reads into `out` through its table or, for top-level arrays, through ReadTopArray.
void FromJson(const Json& j, CameraID& out) { kCameraIdFields.Read(j, out); }
void FromJson(const Json& j, Camera& out) { kCameraFields.Read(j, out); }
// The camera list arrives as a bare array, not wrapped in an object.
void FromJson(const Json& j, GetCamerasResponse& out) { ReadTopArray(j, out, "GetCamerasResponse"); }
void FromJson(const Json& j, Range& out) { kRangeFields.Read(j, out); }
void FromJson(const Json& j, RecordedEvent& out) { kRecordedEventFields.Read(j, out); }
void FromJson(const Json& j, GetRecordedEventsResponse& out) { kRecordedEventsResponseFields.Read(j, out); }
void FromJson(const Json& j, GetEventsSessionResponse& out) { kEventsSessionResponseFields.Read(j, out); }
void FromJson(const Json& j, WireEvent& out) { kWireEventFields.Read(j, out); }
// GetEvents also replies with a bare array, whose elements are decoded through kWireEventFields.
void FromJson(const Json& j, std::vector<WireEvent>& out) { ReadTopArray(j, out, "[]Event"); }
void FromJson(const Json& j, RecordingSnapshotResponse& out) { kSnapshotResponseFields.Read(j, out); }
void FromJson(const Json& j, std::vector<RecordingSnapshotResponse>& out) {
  ReadTopArray(j, out, "[]RecordingSnapshotResponse");
}
void FromJson(const Json& j, GetSystemResponse& out) { kSystemFields.Read(j, out); }
void FromJson(const Json& j, GetServerTelemetrySettingsResponse& out) { kTelemetrySettingsFields.Read(j, out); }
void FromJson(const Json& j, GetUserPermissionsResponse& out) { kPermissionsResponseFields.Read(j, out); }
void FromJson(const Json& j, AddAuditEntryResponse& out) { kAuditResponseFields.Read(j, out); }
void FromJson(const Json& j, AddEventLogResponse& out) { kEventLogResponseFields.Read(j, out); }

}  // namespace olvaris::stavelin
