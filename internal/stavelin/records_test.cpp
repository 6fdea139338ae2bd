// The records' wire form pinned to the byte: the server and the simulator
// read these keys in this order, and the decode errors name these records.
#include <gtest/gtest.h>

#include <functional>

#include "internal/stavelin/nats_records.h"
#include "internal/stavelin/records.h"

namespace olvaris::stavelin {
namespace {

// Writes the record's JSON in compact form with no spaces, which is the form every expected string
// in these tests uses, so key order, key case and spacing all count in each comparison.
std::string Compact(const Json& j) { return utils::json::Write(j); }

// Parse failures become std::runtime_error rather than utils::json::DecodeError, so a malformed
// expected string escapes the DecodeError catch in the wrong-type test and fails it instead of
// passing as a wanted error.
Json Parsed(std::string_view text) {
  auto j = utils::json::Parse(text);
  if (!j) throw std::runtime_error(j.error().message());
  return *j;
}

// FromJson into a fresh record, then ToJson again.
template <class T>
Json ReadBack(const Json& j) {
  // The record starts value-initialized and FromJson fills only the keys it finds. Writing it
  // again gives back the original text only when FromJson read every key that ToJson writes.
  T fresh{};
  FromJson(j, fresh);
  return ToJson(fresh);
}

// Parses the text and decodes it into a default record. A DecodeError is not caught here, so it
// reaches the caller.
template <class T>
T Decoded(std::string_view text) {
  T out{};
  FromJson(Parsed(text), out);
  return out;
}

// Each ToJson output must match the server's form byte for byte. Key case differs between records:
// "Id" and "StartTime" are capitalized, while "startIndex", "subscriptions" and "cameraId" are
// not. Default requests still write every key, with empty arrays, empty strings and zeros.
TEST(StavelinRecordsTest, RequestsAreWrittenKeyForKey) {
  GetRecordedEventsRequest events;
  events.CameraIDs = {{"c1"}, {"c2"}};
  events.Interval = {"2026-01-27T07:15:30", "2026-01-27T08:00:00"};
  events.Range = {5, 100};
  GetRecordingSnapshotRequest snap;
  snap.SnapshotRequests = {{{"c1"}, "2026-01-27 09:15:30"}};
  snap.UseDeltaFrames = true;
  snap.RequestedQualityLevel = "High";
  snap.JpegEncodingQualityPercent = 75;
  // The Range case pins a negative index and the largest int64, which must be written exactly as
  // integers. The "x<&>" case shows these characters are written unescaped.
  const std::pair<Json, const char*> cases[] = {
      {ToJson(CameraID{"x<&>"}), R"({"Id":"x<&>"})"},
      {ToJson(Interval{"a", "b"}), R"({"StartTime":"a","StopTime":"b"})"},
      {ToJson(Range{-1, 9223372036854775807}), R"({"startIndex":-1,"numberOfElements":9223372036854775807})"},
      {ToJson(events), R"({"CameraIds":[{"Id":"c1"},{"Id":"c2"}],)"
                       R"("Interval":{"StartTime":"2026-01-27T07:15:30","StopTime":"2026-01-27T08:00:00"},)"
                       R"("Range":{"startIndex":5,"numberOfElements":100}})"},
      {ToJson(GetRecordedEventsRequest{}), R"({"CameraIds":[],"Interval":{"StartTime":"","StopTime":""},)"
                                           R"("Range":{"startIndex":0,"numberOfElements":0}})"},
      {ToJson(GetEventsSessionRequest{{"a", "b"}}), R"({"subscriptions":["a","b"]})"},
      {ToJson(GetEventsSessionRequest{}), R"({"subscriptions":[]})"},
      {ToJson(GetEventsRequest{"s1", 30000}), R"({"sessionId":"s1","timeoutInMs":30000})"},
      {ToJson(SnapshotRequest{{"c"}, "t"}), R"({"cameraId":{"Id":"c"},"time":"t"})"},
      {ToJson(snap), R"({"snapshotRequests":[{"cameraId":{"Id":"c1"},"time":"2026-01-27 09:15:30"}],)"
                     R"("useDeltaFrames":true,"requestedQualityLevel":"High","jpegEncodingQualityPercent":75})"},
      {ToJson(GetUserPermissionsRequest{"tok"}), R"({"UserToken":"tok"})"},
      {ToJson(AddAuditEntryRequest{"p", "o", "m", "d", "u"}),
       R"({"PluginId":"p","OccurrenceTime":"o","Message":"m","Details":"d","UserToken":"u"})"},
      {ToJson(AddEventLogEntryRequest{"p", "o", "m"}), R"({"PluginId":"p","OccurrenceTime":"o","Message":"m"})"},
  };
  // The structured binding names each pair's written Json and its wanted text.
  for (const auto& [j, want] : cases) EXPECT_EQ(Compact(j), want);
}

// Exercises the shared read rules on every response record. Keys match in any letter case, unknown
// keys are skipped and null counts as absent.
TEST(StavelinRecordsTest, AnswersAreReadWithTheSharedRules) {
  // "cameraid", "ID" and "name" match despite their case, the unknown key "x" is skipped, and both
  // the null element and {"CameraId":null} decode to default cameras.
  const auto cams = Decoded<GetCamerasResponse>(
      R"([{"cameraid":{"ID":"c1"},"properties":{"name":"Front"},"x":1},null,{"CameraId":null}])");
  // Three elements, not two: a null array element is kept as a default Camera rather than dropped.
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[0].CameraID.ID, "c1");
  EXPECT_EQ(cams[0].Properties.Name, "Front");
  // The second camera came from the null element, so its ID stays empty.
  EXPECT_EQ(cams[1].CameraID.ID, "");
  // A null document decodes to an empty camera list, not an error.
  EXPECT_TRUE(Decoded<GetCamerasResponse>("null").empty());

  // "STARTINDEX" in upper case still fills StartIndex.
  const auto range = Decoded<Range>(R"({"STARTINDEX":3,"numberOfElements":4})");
  EXPECT_EQ(range.StartIndex, 3);
  EXPECT_EQ(range.NumberOfElements, 4);

  // The wire keys "Start" and "End" fill StartTime and EndTime. A missing key and an explicit null
  // both leave the optional empty, as the two events show.
  const auto events = Decoded<GetRecordedEventsResponse>(
      R"({"RecordedEvents":[{"Id":7,"CameraId":{"Id":"c"},"Start":"s"},{"Id":8,"End":"e","Start":null}]})");
  ASSERT_EQ(events.RecordedEvents.size(), 2u);
  EXPECT_EQ(events.RecordedEvents[0].ID, 7);
  EXPECT_EQ(events.RecordedEvents[0].CameraID.ID, "c");
  EXPECT_EQ(events.RecordedEvents[0].StartTime, "s");
  EXPECT_EQ(events.RecordedEvents[0].EndTime, std::nullopt);
  EXPECT_EQ(events.RecordedEvents[1].StartTime, std::nullopt);
  EXPECT_EQ(events.RecordedEvents[1].EndTime, "e");

  // The lower-case "sessionid" still matches SessionID.
  EXPECT_EQ(Decoded<GetEventsSessionResponse>(R"({"sessionid":"S"})").SessionID, "S");

  // The wire key "EventId" fills EventID, and EventData decodes as a nested record, with its own
  // nested CameraId.
  const auto wire =
      Decoded<std::vector<WireEvent>>(R"([{"EventName":"n","EventId":"i","CreationTime":"t",)"
                                      R"("EventData":{"StartTime":"st","CameraId":{"Id":"c"},"UserName":"u"}}])");
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].EventName, "n");
  EXPECT_EQ(wire[0].EventID, "i");
  EXPECT_EQ(wire[0].CreationTime, "t");
  EXPECT_EQ(wire[0].EventData.StartTime, "st");
  EXPECT_EQ(wire[0].EventData.CameraID.ID, "c");
  EXPECT_EQ(wire[0].EventData.UserName, "u");

  // ImageData is kept exactly as the text sent, with no decoding of its content.
  const auto shots =
      Decoded<std::vector<RecordingSnapshotResponse>>(R"([{"CameraId":{"Id":"c"},"Time":"t","ImageData":"aW1n"}])");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].CameraID.ID, "c");
  EXPECT_EQ(shots[0].Time, "t");
  EXPECT_EQ(shots[0].ImageData, "aW1n");

  EXPECT_EQ(Decoded<GetSystemResponse>(R"({"Name":"srv"})").Name, "srv");
  const auto tele = Decoded<GetServerTelemetrySettingsResponse>(
      R"({"MayShareAnonymousData":true,"SessionId":"s","UserId":"u","DeploymentEnvironment":"d"})");
  EXPECT_TRUE(tele.MayShareAnonymousData);
  EXPECT_EQ(tele.SessionId, "s");
  EXPECT_EQ(tele.UserId, "u");
  EXPECT_EQ(tele.DeploymentEnvironment, "d");
  EXPECT_TRUE(Decoded<GetUserPermissionsResponse>(R"({"CanManageSystem":true})").CanManageSystem);
  const auto audit = Decoded<AddAuditEntryResponse>(R"({"Type":"Error","Message":"m"})");
  EXPECT_EQ(audit.Type, "Error");
  EXPECT_EQ(audit.Message, "m");
  // This response is read from lower-case "type" and "message", unlike the audit response above
  // it.
  const auto log = Decoded<AddEventLogResponse>(R"({"type":"Ok","message":"n"})");
  EXPECT_EQ(log.Type, "Ok");
  EXPECT_EQ(log.Message, "n");
}

// Each NATS record must be written byte for byte as shown. The wanted text, parsed and read into a
// fresh record and then written again, must come out unchanged, so reading and writing agree on
// every key.
TEST(StavelinRecordsTest, NatsRecordsAreWrittenKeyForKeyAndReadBack) {
  ConnectionInfoV1 info{"1.2", {"https://a", "https://b"}, "key", "Y2VydA=="};
  GetUserDataReplyV1 user;
  user.ReplyStatus = {3, "busy"};
  user.host = "db";
  user.port = 5432;
  user.username = "u";
  user.Password = "p";
  user.DefaultTablespaceName = "ts";
  user.databases = {{"d", "full_d"}};
  user.TableSpaces = {{"t", "full_t"}, {"t2", "full_t2"}};
  CreateDatabaseReplyV1 created;
  created.fullName = "full";
  AssignEventCategoryRequestV1 assign;
  // The map is given "b" before "a", but the expected output lists "a" first: CategoriesToAssign
  // is a std::map, so its keys are written in sorted order.
  assign.eventCategories = {{{{"b", "Add"}, {"a", "Remove"}}, 42}};
  AssignEventCategoryReplyV1 assignReply;
  assignReply.ReplyStatus = {1, "partly"};
  // The reply nests error entries, each holding the map that failed and an error code, under the
  // event id.
  assignReply.AssignEventCategoriesErrors = {{42, {{{{"a", "Remove"}}, 7}}}};

  // readBack is a std::function so each case can carry the ReadBack instance for its own record
  // type.
  struct Case {
    Json written;
    const char* want;
    std::function<Json(const Json&)> readBack;  // FromJson then ToJson again
  };
  const Case cases[] = {
      {ToJson(ReplyStatusV1{-2, "bad"}), R"({"statusCode":-2,"statusMessage":"bad"})", ReadBack<ReplyStatusV1>},
      {ToJson(CreateConnectionInfoRequestV1{true}), R"({"endExistingConnections":true})",
       ReadBack<CreateConnectionInfoRequestV1>},
      {ToJson(info),
       R"({"applicationVersion":"1.2","authenticationTokenUris":["https://a","https://b"],)"
       R"("blobApiKey":"key","httpsCertificate":"Y2VydA=="})",
       ReadBack<ConnectionInfoV1>},
      {ToJson(CreateConnectionInfoReplyV1{info, {0, ""}}),
       R"({"connectionInfo":{"applicationVersion":"1.2","authenticationTokenUris":["https://a","https://b"],)"
       R"("blobApiKey":"key","httpsCertificate":"Y2VydA=="},"replyStatus":{"statusCode":0,"statusMessage":""}})",
       ReadBack<CreateConnectionInfoReplyV1>},
      {ToJson(HasExistingConnectionInfoReplyV1{true, {0, "ok"}}),
       R"({"exists":true,"replyStatus":{"statusCode":0,"statusMessage":"ok"}})",
       ReadBack<HasExistingConnectionInfoReplyV1>},
      {ToJson(GetUserDataRequestV1{"comp"}), R"({"componentId":"comp"})", ReadBack<GetUserDataRequestV1>},
      {ToJson(Names{"n", "f"}), R"({"name":"n","fullName":"f"})", ReadBack<Names>},
      {ToJson(user),
       R"({"replyStatus":{"statusCode":3,"statusMessage":"busy"},"host":"db","port":5432,"username":"u",)"
       R"("password":"p","defaultTablespaceName":"ts","databases":[{"name":"d","fullName":"full_d"}],)"
       R"("tablespaces":[{"name":"t","fullName":"full_t"},{"name":"t2","fullName":"full_t2"}]})",
       ReadBack<GetUserDataReplyV1>},
      {ToJson(CreateDatabaseRequestV1{"comp", "db"}), R"({"componentId":"comp","name":"db"})",
       ReadBack<CreateDatabaseRequestV1>},
      {ToJson(created), R"({"replyStatus":{"statusCode":0,"statusMessage":""},"fullName":"full"})",
       ReadBack<CreateDatabaseReplyV1>},
      {ToJson(assign), R"({"eventCategories":[{"CategoriesToAssign":{"a":"Remove","b":"Add"},"EventId":42}]})",
       ReadBack<AssignEventCategoryRequestV1>},
      {ToJson(assignReply),
       R"({"replyStatus":{"statusCode":1,"statusMessage":"partly"},"assignEventCategoriesErrors":)"
       R"([{"EventId":42,"AssignErrors":[{"Input":{"a":"Remove"},"ErrorCode":7}]}]})",
       ReadBack<AssignEventCategoryReplyV1>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(c.written), c.want);
    // Round trip: parse the wanted text, decode it into a fresh record, write it again, and expect
    // the same text.
    EXPECT_EQ(Compact(c.readBack(Parsed(c.want))), c.want);
  }

  // A map keeps its keys as written and skips null values.
  const auto cat = Decoded<EventCategoryV1>(R"({"categoriestoassign":{"K":"Add","n":null},"eventid":5})");
  // The outer keys matched despite being lower case, yet the map key "K" keeps its case, and the
  // entry whose value is null is dropped.
  EXPECT_EQ(cat.CategoriesToAssign, (std::map<std::string, std::string>{{"K", "Add"}}));
  EXPECT_EQ(cat.EventId, 5);
}

// Each bad input must throw utils::json::DecodeError with exactly this message. The message names
// the JSON kind found, the record and its wire key, and the wanted type. Arrays are named with a
// "[]" prefix, and map entries add the entry key to the path.
TEST(StavelinRecordsTest, WrongTypesNameTheRecordAndKey) {
  // Cases include a fraction into int64, a quoted number into int64, and a number as a map value,
  // whose path ends in the entry key "a".
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { Decoded<CameraID>(R"({"Id":5})"); }, "cannot decode number into field CameraID.Id of type string"},
      {[] { Decoded<GetCamerasResponse>(R"({})"); }, "cannot decode object into GetCamerasResponse"},
      {[] { Decoded<GetCamerasResponse>(R"([{"Properties":{"Name":1}}])"); },
       "cannot decode number into field Properties.Name of type string"},
      {[] { Decoded<GetCamerasResponse>(R"([{"CameraId":[]}])"); },
       "cannot decode array into field Camera.CameraId of type object"},
      {[] { Decoded<GetCamerasResponse>(R"([5])"); }, "cannot decode number into object Camera"},
      {[] { Decoded<GetRecordedEventsResponse>(R"({"RecordedEvents":[{"Start":1}]})"); },
       "cannot decode number into field RecordedEvent.Start of type string"},
      {[] { Decoded<GetRecordedEventsResponse>(R"({"RecordedEvents":{}})"); },
       "cannot decode object into field GetRecordedEventsResponse.RecordedEvents of type array"},
      {[] { Decoded<std::vector<WireEvent>>(R"([{"EventData":{"UserName":true}}])"); },
       "cannot decode bool into field OlvarisBookmarkEventData.UserName of type string"},
      {[] { Decoded<std::vector<WireEvent>>(R"("x")"); }, "cannot decode string into []Event"},
      {[] { Decoded<std::vector<RecordingSnapshotResponse>>(R"(1)"); },
       "cannot decode number into []RecordingSnapshotResponse"},
      {[] { Decoded<GetServerTelemetrySettingsResponse>(R"({"MayShareAnonymousData":"yes"})"); },
       "cannot decode string into field GetServerTelemetrySettingsResponse.MayShareAnonymousData of type bool"},
      {[] { Decoded<Range>(R"({"startIndex":1.5})"); },
       "cannot decode number into field Range.startIndex of type int64"},
      {[] { Decoded<GetUserDataReplyV1>(R"({"databases":[{"name":2}]})"); },
       "cannot decode number into field Names.name of type string"},
      {[] { Decoded<ConnectionInfoV1>(R"({"authenticationTokenUris":[1]})"); },
       "cannot decode number into field ConnectionInfoV1.authenticationTokenUris of type string"},
      {[] { Decoded<EventCategoryV1>(R"({"CategoriesToAssign":{"a":1}})"); },
       "cannot decode number into field EventCategoryV1.CategoriesToAssign.a of type string"},
      {[] { Decoded<AssignEventCategoryReplyV1>(R"({"replyStatus":{"statusCode":"0"}})"); },
       "cannot decode string into field ReplyStatusV1.statusCode of type int64"},
      {[] {
         // An error nested three records deep names only the innermost record and key,
         // AssignError.Input, not the full path from the reply.
         Decoded<AssignEventCategoryReplyV1>(R"({"assignEventCategoriesErrors":[{"AssignErrors":[{"Input":[]}]}]})");
       },
       "cannot decode array into field AssignError.Input of type object"},
  };
  // A case that throws nothing is reported through ADD_FAILURE. An exception of another type is
  // not caught here, so it fails the test as well.
  for (const auto& [decode, want] : cases) {
    try {
      decode();
      ADD_FAILURE() << "no error, wanted: " << want;
    } catch (const utils::json::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

}  // namespace
}  // namespace olvaris::stavelin
