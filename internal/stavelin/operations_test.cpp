/*
 * Checks the three time formatters and the snapshot-time parser against tables, then drives each
 * operation against a simulated server started from one JSON scenario. Every operation test
 * captures the log before starting the peer. It calls peer_.impl, then checks both the decoded
 * result and the exact request the simulator recorded per facade/method. To inject failures or odd
 * bodies, a test adds a "faults" member to a copy of the scenario and reloads it. Log counts
 * confirm that bad records are dropped with one message each and that secrets stay out of the log.
 */
#include <gtest/gtest.h>

#include "internal/stavelin/stavelin_impl.h"
#include "internal/stavelin/testing/peer.h"
#include "internal/testutil/testutil.h"

namespace olvaris::stavelin {
namespace {

using testing::Json;
using testing::Peer;

// Parses an RFC 3339 literal and throws on failure, so a malformed test input aborts the test
// instead of yielding a default time.
utils::Time T(const char* rfc3339) {
  auto t = utils::ParseRfc3339(rfc3339);
  if (!t.ok()) throw std::runtime_error(t.error().message());
  return *t;
}

TEST(StavelinTimeFormatTest, Table) {
  struct Case {
    const char* in;
    const char* audit;
    const char* recorded;
    const char* snapshot;
  };
  // Audit and recorded formats convert to UTC, while snapshot keeps the local wall time. For
  // example, 09:15:30.900+02:00 gives 07:15:30.9000000, 07:15:30 and 09:15:30. The second and last
  // rows show that fractions are truncated, not rounded: 123456789 ns gives .1234567, and
  // 59.9999999 stays 59. The last row also crosses a year boundary in UTC.
  const Case cases[] = {
      {"2026-01-27T09:15:30.900+02:00", "2026-01-27 07:15:30.9000000", "2026-01-27T07:15:30", "2026-01-27 09:15:30"},
      {"2026-12-14T10:31:20.123456789Z", "2026-12-14 10:31:20.1234567", "2026-12-14T10:31:20", "2026-12-14 10:31:20"},
      {"2026-03-01T00:30:00-05:00", "2026-03-01 05:30:00.0000000", "2026-03-01T05:30:00", "2026-03-01 00:30:00"},
      {"2026-01-01T00:59:59.9999999+01:00", "2025-12-31 23:59:59.9999999", "2025-12-31T23:59:59",
       "2026-01-01 00:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormatAuditTime(T(c.in)), c.audit);
    EXPECT_EQ(FormatRecordedEventTime(T(c.in)), c.recorded);
    EXPECT_EQ(FormatSnapshotTime(T(c.in)), c.snapshot);
  }
  // Only the width is checked, since the current time varies: 27 characters, i.e. date, space,
  // time and seven fraction digits.
  EXPECT_EQ(AuditTimeNow().size(), std::string("2026-12-14 10:31:20.1234567").size());
}

TEST(StavelinTimeFormatTest, SnapshotTimeParsing) {
  struct Case {
    const char* in;
    bool ok;
    const char* utc;  // RFC 3339 of the result
  };
  // The rows cover a one-digit hour, a fraction, and the rejections. A "T" separator fails the
  // date, "Z" is extra text, Feb 30 fails the calendar check, hour 24 is out of range, and the
  // empty string fails at the year.
  const Case cases[] = {
      {"2026-01-27 09:15:30", true, "2026-01-27T09:15:30Z"},
      {"2026-01-27 9:15:30", true, "2026-01-27T09:15:30Z"},
      {"2026-01-27 09:15:30.25", true, "2026-01-27T09:15:30.25Z"},
      {"2026-01-27T09:15:30", false, ""},
      {"2026-01-27 09:15:30Z", false, ""},
      {"2026-02-30 09:15:30", false, ""},
      {"2026-01-27 24:00:00", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseSnapshotTime(c.in);
    ASSERT_EQ(t.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(utils::FormatRfc3339(*t), c.utc);
    }
  }
}

// The shared fixture. Cam-1 has three recorded events, one without an end. The second bookmark has
// an unparsable startTime, and the third is of another event type. The cam-2 snapshot carries a
// replyTime with a "T". Two users hold tokens with and without system rights.
Json Scenario() {
  return Json::parse(R"({
    "systemName": "Central VMS",
    "telemetry": {"mayShareAnonymousData": true, "sessionId": "s-1", "userId": "u-1", "deploymentEnvironment": "Testing"},
    "cameras": [
      {"id": "cam-1", "name": "Officer A", "recordedEvents": [
        {"id": 11, "start": "2026-01-27T07:00:00Z", "end": "2026-01-27T07:20:00Z"},
        {"id": 12, "start": "2026-01-27T07:50:00Z"},
        {"id": 13, "start": "2026-01-27T09:00:00Z", "end": "2026-01-27T09:10:00Z"}]},
      {"id": "cam-2", "name": "Officer B"}],
    "bookmarks": [
      {"eventId": "e1", "cameraId": "cam-1", "userName": "alice", "startTime": "2026-01-27T10:00:00.5+02:00"},
      {"eventId": "e2", "cameraId": "cam-1", "userName": "alice", "startTime": "yesterday noon"},
      {"eventName": "OtherEvent", "eventId": "e3", "cameraId": "cam-2", "userName": "bob", "startTime": "2026-01-27T08:00:00Z"}],
    "snapshots": [
      {"cameraId": "cam-1", "time": "2026-01-27 10:00:00", "imageData": "AQID"},
      {"cameraId": "cam-2", "time": "2026-01-27 08:00:00", "replyTime": "2026-01-27T08:00:00", "imageData": "BAUG"}],
    "users": [{"token": "tok-admin", "canManageSystem": true}, {"token": "tok-user", "canManageSystem": false}]
  })");
}

class StavelinOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = testutil::CaptureLog();
    peer_.Start(Scenario());
  }
  // Expects exactly one recorded call for the facade/method and returns it. On a count mismatch it
  // records a failure but still returns the last call, or an empty Json, so the test can go on.
  Json OnlyCall(const std::string& facadeMethod) {
    auto calls = peer_.sim.Calls(facadeMethod);
    EXPECT_EQ(calls.size(), 1u) << facadeMethod;
    return calls.empty() ? Json() : calls.back();
  }
  std::shared_ptr<testutil::LineWriter> logs_;
  Peer peer_;
};

TEST_F(StavelinOperationsTest, CamerasAndSystem) {
  auto cams = peer_.impl->GetCameras();
  ASSERT_TRUE(cams.ok()) << cams.error().message();
  ASSERT_EQ(cams->size(), 2u);
  EXPECT_EQ((*cams)[0].CameraID.ID, "cam-1");
  EXPECT_EQ((*cams)[0].Properties.Name, "Officer A");
  EXPECT_EQ((*cams)[1].Properties.Name, "Officer B");
  auto sys = peer_.impl->GetSystem();
  ASSERT_TRUE(sys.ok());
  EXPECT_EQ(sys->Name, "Central VMS");
  auto tel = peer_.impl->GetTelemetrySettings();
  ASSERT_TRUE(tel.ok());
  EXPECT_TRUE(tel->MayShareAnonymousData);
  EXPECT_EQ(tel->SessionId, "s-1");
  EXPECT_EQ(tel->UserId, "u-1");
  EXPECT_EQ(tel->DeploymentEnvironment, "Testing");
  // The simulator records these bodyless GETs with the body string "null".
  for (const char* m :
       {"CameraFacade/GetCameras", "SystemFacade/GetSystem", "TelemetryFacade/GetServerTelemetrySettings"}) {
    Json c = OnlyCall(m);
    EXPECT_EQ(c["method"], "GET") << m;
    EXPECT_EQ(c["body"], "null") << m;
  }
}

// A 200 reply with an empty body, "[]" or "null" must each give an empty camera list without
// error. The test continues only if Reload's result is false.
TEST_F(StavelinOperationsTest, EmptyCameraLists) {
  for (const char* body : {"", "[]", "null"}) {
    SCOPED_TRACE(body);
    Json s = Scenario();
    s["faults"] = Json{{"CameraFacade/GetCameras", {{"status", 200}, {"body", body}}}};
    ASSERT_FALSE(peer_.sim.Reload(s));
    auto cams = peer_.impl->GetCameras();
    ASSERT_TRUE(cams.ok()) << cams.error().message();
    EXPECT_TRUE(cams->empty());
  }
}

// Both bounds are shifted by −2 h to UTC and lose their fraction. Event 13 starts at 09:00Z, after
// the 08:00 stop, so the simulator returns only 11 and 12; event 12 has no end and its EndTime
// stays empty.
TEST_F(StavelinOperationsTest, RecordedEventsWindowInUtc) {
  auto r = peer_.impl->GetRecordedEvents("cam-1", T("2026-01-27T09:15:30.900+02:00"), T("2026-01-27T10:00:00+02:00"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(
      OnlyCall("RecordedEventFacade/GetRecordedEvents")["body"],
      R"({"CameraIds":[{"Id":"cam-1"}],"Interval":{"StartTime":"2026-01-27T07:15:30","StopTime":"2026-01-27T08:00:00"},"Range":{"startIndex":0,"numberOfElements":1000}})");
  ASSERT_EQ(r->RecordedEvents.size(), 2u);
  EXPECT_EQ(r->RecordedEvents[0].ID, 11);
  EXPECT_EQ(r->RecordedEvents[0].CameraID.ID, "cam-1");
  EXPECT_EQ(r->RecordedEvents[0].StartTime.value_or(""), "2026-01-27T07:00:00Z");
  EXPECT_EQ(r->RecordedEvents[0].EndTime.value_or(""), "2026-01-27T07:20:00Z");
  EXPECT_EQ(r->RecordedEvents[1].ID, 12);
  EXPECT_FALSE(r->RecordedEvents[1].EndTime.has_value());
}

TEST_F(StavelinOperationsTest, BookmarkEvents) {
  auto session = peer_.impl->GetEventsSession({"OlvarisBookmarkEvent"});
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_EQ(OnlyCall("EventSubscriptionFacade/GetEventsSession")["body"],
            R"({"subscriptions":["OlvarisBookmarkEvent"]})");
  auto events = peer_.impl->GetEvents(*session, 250);
  ASSERT_TRUE(events.ok()) << events.error().message();
  EXPECT_EQ(OnlyCall("EventSubscriptionFacade/GetEvents")["body"],
            R"({"sessionId":")" + *session + R"(","timeoutInMs":250})");
  // The middle one does not parse and is dropped; the other type is kept.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].CameraID, "cam-1");
  EXPECT_EQ((*events)[0].UserName, "alice");
  // The +02:00 offset of the wire time survives decoding; it is not normalised to UTC.
  EXPECT_EQ((*events)[0].StartTime.offsetSeconds, 7200);
  EXPECT_EQ(utils::FormatRfc3339((*events)[0].StartTime), "2026-01-27T10:00:00.5+02:00");
  EXPECT_EQ((*events)[1].UserName, "bob");
  EXPECT_EQ(logs_->Count("Failed to parse StartTime"), 1);

  // An unknown session must come back as an error carrying the server's error text.
  auto bad = peer_.impl->GetEvents("no-such-session", 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("SessionNotFound from QUEMBRA Stavelin"), std::string::npos);
}

TEST_F(StavelinOperationsTest, RecordingSnapshots) {
  // The duplicate cam-1 request is deliberate: it must be sent twice, not merged.
  std::vector<snapshots::RecordingSnapshotRequest> reqs = {
      {"cam-1", T("2026-01-27T10:00:00.5+02:00")},
      {"cam-1", T("2026-01-27T10:00:00.5+02:00")},
      {"cam-2", T("2026-01-27T08:00:00Z")},
  };
  auto snaps = peer_.impl->GetRecordingSnapshots(reqs);
  ASSERT_TRUE(snaps.ok()) << snaps.error().message();
  EXPECT_EQ(
      OnlyCall("RecordingSnapshotFacade/GetSnapshots")["body"],
      R"({"snapshotRequests":[{"cameraId":{"Id":"cam-1"},"time":"2026-01-27 10:00:00"},{"cameraId":{"Id":"cam-1"},"time":"2026-01-27 10:00:00"},{"cameraId":{"Id":"cam-2"},"time":"2026-01-27 08:00:00"}],"useDeltaFrames":true,"requestedQualityLevel":"highestavailable","jpegEncodingQualityPercent":90})");
  // The reply time with a "T" cannot be read: that one is dropped.
  ASSERT_EQ(snaps->size(), 2u);
  EXPECT_EQ((*snaps)[0].CameraID, "cam-1");
  EXPECT_EQ((*snaps)[0].ImageData, "AQID");
  // The "+02:00" request was sent as local "10:00:00", and the reply's zone-less time is read back
  // as UTC.
  EXPECT_EQ(utils::FormatRfc3339((*snaps)[0].Time), "2026-01-27T10:00:00Z");
  EXPECT_EQ(logs_->Count("Failed to parse recording snapshot time"), 1);
}

TEST_F(StavelinOperationsTest, IsAdmin) {
  struct Case {
    const char* token;
    bool ok;
    bool admin;
  };
  // An unknown token must be a 401 error with this exact message, not a false result.
  for (const Case& c :
       {Case{"tok-admin", true, true}, Case{"tok-user", true, false}, Case{"tok-unknown", false, false}}) {
    SCOPED_TRACE(c.token);
    auto r = peer_.impl->IsAdmin(c.token);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.admin);
    } else {
      EXPECT_EQ(r.error().message(),
                "{HttpErrorCode:401 Message:QUEMBRA Stavelin request failed with status code 401}");
    }
  }
  // All three attempts, including the rejected one, reach the server as POSTs with the token in
  // the body.
  auto calls = peer_.sim.Calls("PermissionFacade/GetUserPermissions");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["body"], R"({"UserToken":"tok-admin"})");
  EXPECT_EQ(calls[0]["method"], "POST");
}

TEST_F(StavelinOperationsTest, AuditAndEventLogEntries) {
  // Members are kPluginId, occurrence time, message, empty details and user token, matching the
  // field order of the JSON body below.
  AddAuditEntryRequest audit{kPluginId, "2026-12-14 10:31:20.1234567", "User does not have admin access", "",
                             "secret-token-1"};
  auto a = peer_.impl->AddAuditEntry(audit);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(
      OnlyCall("AuditLogFacade/AddAuditEntry")["body"],
      R"({"PluginId":"quembra_olvaris","OccurrenceTime":"2026-12-14 10:31:20.1234567","Message":"User does not have admin access","Details":"","UserToken":"secret-token-1"})");
  EXPECT_EQ(logs_->Count("Audit log entry added: User does not have admin access"), 1);

  AddEventLogEntryRequest ev{kPluginId, "2026-12-14 10:31:20.0000000", "Started"};
  ASSERT_TRUE(peer_.impl->AddEventLogEntry(ev).ok());
  EXPECT_EQ(OnlyCall("EventLogFacade/AddEventLogEntry")["body"],
            R"({"PluginId":"quembra_olvaris","OccurrenceTime":"2026-12-14 10:31:20.0000000","Message":"Started"})");
  EXPECT_EQ(logs_->Count("Event log entry added: Started"), 1);

  // Status 500 and 503 faults make both calls fail, each logging its failure line exactly once.
  Json s = Scenario();
  s["faults"] =
      Json{{"AuditLogFacade/AddAuditEntry", {{"status", 500}}}, {"EventLogFacade/AddEventLogEntry", {{"status", 503}}}};
  ASSERT_FALSE(peer_.sim.Reload(s));
  EXPECT_FALSE(peer_.impl->AddAuditEntry(audit).ok());
  EXPECT_FALSE(peer_.impl->AddEventLogEntry(ev).ok());
  EXPECT_EQ(logs_->Count("Failed to add audit log entry: "), 1);
  EXPECT_EQ(logs_->Count("Failed to add event log entry: "), 1);
  // Neither the token nor the API key ever reaches the log.
  EXPECT_EQ(logs_->All().find("secret-token-1"), std::string::npos);
  EXPECT_EQ(logs_->All().find(peer_.sim.ApiKey()), std::string::npos);
}

}  // namespace
}  // namespace olvaris::stavelin
