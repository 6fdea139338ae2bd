#include "internal/stavelin/records.h"

#include <charconv>

#include "internal/stavelin/record_json.h"

namespace olvaris::stavelin {

using utils::json::DecodeError;
using utils::json::ObjectReader;

namespace {

std::string Replace(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

template <class T>
void ReadTopArray(const Json& j, std::vector<T>& out, const char* what) {
  if (j.is_null()) return;
  if (!j.is_array()) throw DecodeError(std::string("cannot decode ") + utils::json::TypeName(j) + " into " + what);
  ReadElements(j, out);
}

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

std::string FormatAuditTime(const utils::Time& t) { return Replace(utils::FormatNoZone(t.In(0), 7), 'T', ' '); }

std::string AuditTimeNow() { return FormatAuditTime(utils::Time::Now()); }

std::string FormatRecordedEventTime(const utils::Time& t) { return utils::FormatNoZone(t.In(0), 0); }

std::string FormatSnapshotTime(const utils::Time& t) { return Replace(utils::FormatNoZone(t, 0), 'T', ' '); }

utils::Result<utils::Time> ParseSnapshotTime(std::string_view s) {
  const std::string quoted = "parsing time \"" + std::string(s) + "\" as \"2006-01-02 15:04:05\": ";
  int year, month, day, hour, minute, second;
  std::size_t p = 0;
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
    if (q == p + 1) return utils::Error(quoted + "cannot parse fraction");
    for (; n < 9; ++n) nanos *= 10;
    p = q;
  }
  if (p != s.size()) return utils::Error(quoted + "extra text: \"" + std::string(s.substr(p)) + "\"");
  if (month < 1 || month > 12) return utils::Error(quoted + "month out of range");
  if (hour > 23) return utils::Error(quoted + "hour out of range");
  if (minute > 59) return utils::Error(quoted + "minute out of range");
  if (second > 59) return utils::Error(quoted + "second out of range");
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return utils::Error(quoted + "day out of range");
  const auto tp = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanos};
  utils::Time t;
  t.utc = time_point_cast<nanoseconds>(tp);
  t.offsetSeconds = 0;
  return t;
}

Json ToJson(const CameraID& v) {
  Json j = Json::object();
  j["Id"] = v.ID;
  return j;
}

Json ToJson(const Interval& v) {
  Json j = Json::object();
  j["StartTime"] = v.StartTime;
  j["StopTime"] = v.StopTime;
  return j;
}

Json ToJson(const Range& v) {
  Json j = Json::object();
  j["startIndex"] = v.StartIndex;
  j["numberOfElements"] = v.NumberOfElements;
  return j;
}

Json ToJson(const GetRecordedEventsRequest& v) {
  Json j = Json::object();
  j["CameraIds"] = ArrayOf(v.CameraIDs);
  j["Interval"] = ToJson(v.Interval);
  j["Range"] = ToJson(v.Range);
  return j;
}

Json ToJson(const GetEventsSessionRequest& v) {
  Json j = Json::object();
  j["subscriptions"] = v.Subscriptions;
  return j;
}

Json ToJson(const GetEventsRequest& v) {
  Json j = Json::object();
  j["sessionId"] = v.SessionID;
  j["timeoutInMs"] = v.TimeoutInMs;
  return j;
}

Json ToJson(const SnapshotRequest& v) {
  Json j = Json::object();
  j["cameraId"] = ToJson(v.CameraID);
  j["time"] = v.Time;
  return j;
}

Json ToJson(const GetRecordingSnapshotRequest& v) {
  Json j = Json::object();
  j["snapshotRequests"] = ArrayOf(v.SnapshotRequests);
  j["useDeltaFrames"] = v.UseDeltaFrames;
  j["requestedQualityLevel"] = v.RequestedQualityLevel;
  j["jpegEncodingQualityPercent"] = v.JpegEncodingQualityPercent;
  return j;
}

Json ToJson(const GetUserPermissionsRequest& v) {
  Json j = Json::object();
  j["UserToken"] = v.UserToken;
  return j;
}

Json ToJson(const AddAuditEntryRequest& v) {
  Json j = Json::object();
  j["PluginId"] = v.PluginId;
  j["OccurrenceTime"] = v.OccurrenceTime;
  j["Message"] = v.Message;
  j["Details"] = v.Details;
  j["UserToken"] = v.UserToken;
  return j;
}

Json ToJson(const AddEventLogEntryRequest& v) {
  Json j = Json::object();
  j["PluginId"] = v.PluginId;
  j["OccurrenceTime"] = v.OccurrenceTime;
  j["Message"] = v.Message;
  return j;
}

void FromJson(const Json& j, CameraID& out) {
  ObjectReader r(j, "CameraID");
  r.String("Id", out.ID);
}

void FromJson(const Json& j, Camera& out) {
  ObjectReader r(j, "Camera");
  ReadObject(r, "CameraId", out.CameraID);
  if (const Json* p = r.Object("Properties")) {
    ObjectReader pr(*p, "Properties");
    pr.String("Name", out.Properties.Name);
  }
}

void FromJson(const Json& j, GetCamerasResponse& out) { ReadTopArray(j, out, "GetCamerasResponse"); }

void FromJson(const Json& j, Range& out) {
  ObjectReader r(j, "Range");
  r.Int64("startIndex", out.StartIndex);
  r.Int64("numberOfElements", out.NumberOfElements);
}

void FromJson(const Json& j, RecordedEvent& out) {
  ObjectReader r(j, "RecordedEvent");
  r.Int64("Id", out.ID);
  ReadObject(r, "CameraId", out.CameraID);
  std::string s;
  if (r.String("Start", s)) out.StartTime = s;
  if (r.String("End", s)) out.EndTime = s;
}

void FromJson(const Json& j, GetRecordedEventsResponse& out) {
  ObjectReader r(j, "GetRecordedEventsResponse");
  ReadArray(r, "RecordedEvents", out.RecordedEvents);
}

void FromJson(const Json& j, GetEventsSessionResponse& out) {
  ObjectReader r(j, "GetEventsSessionResponse");
  r.String("SessionId", out.SessionID);
}

void FromJson(const Json& j, WireEvent& out) {
  ObjectReader r(j, "Event");
  r.String("EventName", out.EventName);
  r.String("EventId", out.EventID);
  r.String("CreationTime", out.CreationTime);
  if (const Json* d = r.Object("EventData")) {
    ObjectReader dr(*d, "OlvarisBookmarkEventData");
    dr.String("StartTime", out.EventData.StartTime);
    ReadObject(dr, "CameraId", out.EventData.CameraID);
    dr.String("UserName", out.EventData.UserName);
  }
}

void FromJson(const Json& j, std::vector<WireEvent>& out) { ReadTopArray(j, out, "[]Event"); }

void FromJson(const Json& j, RecordingSnapshotResponse& out) {
  ObjectReader r(j, "RecordingSnapshotResponse");
  ReadObject(r, "CameraId", out.CameraID);
  r.String("Time", out.Time);
  r.String("ImageData", out.ImageData);
}

void FromJson(const Json& j, std::vector<RecordingSnapshotResponse>& out) {
  ReadTopArray(j, out, "[]RecordingSnapshotResponse");
}

void FromJson(const Json& j, GetSystemResponse& out) {
  ObjectReader r(j, "GetSystemResponse");
  r.String("Name", out.Name);
}

void FromJson(const Json& j, GetServerTelemetrySettingsResponse& out) {
  ObjectReader r(j, "GetServerTelemetrySettingsResponse");
  r.Bool("MayShareAnonymousData", out.MayShareAnonymousData);
  r.String("SessionId", out.SessionId);
  r.String("UserId", out.UserId);
  r.String("DeploymentEnvironment", out.DeploymentEnvironment);
}

void FromJson(const Json& j, GetUserPermissionsResponse& out) {
  ObjectReader r(j, "GetUserPermissionsResponse");
  r.Bool("CanManageSystem", out.CanManageSystem);
}

void FromJson(const Json& j, AddAuditEntryResponse& out) {
  ObjectReader r(j, "AddAuditEntryResponse");
  r.String("Type", out.Type);
  r.String("Message", out.Message);
}

void FromJson(const Json& j, AddEventLogResponse& out) {
  ObjectReader r(j, "AddEventLogResponse");
  r.String("Type", out.Type);
  r.String("Message", out.Message);
}

}  // namespace olvaris::stavelin
