/*
 * Checks, through a fake resolver root run by a test harness, how object-type records are written:
 * which members become null, how a null in a non-null field moves up to the nearest nullable
 * parent and the error path it reports, how subscription events are completed one at a time, and
 * how ChildLookup and the enum value types handle valid and invalid input.
 */
#include <gtest/gtest.h>

#include "internal/graphql/model/object_fields.h"
#include "internal/graphql/model/testing/fake_resolvers.h"

namespace olvaris::graphql {
namespace {

using testing::Data;
using testing::ErrorTexts;
using testing::FakeRoot;
using testing::Harness;
using testing::Json;

// Each expected error is this message, then " @ ", then the response path with aliases and list
// indexes.
constexpr const char* kNull = "the requested element is null which the schema does not allow";

// The text must parse; every time written back keeps its own offset and fraction.
Time At(const char* rfc) { return *utils::ParseRfc3339(rfc); }

// Only IsEnabled, Path and the mappings are set; the other strings stay empty and are written as
// "", not null.
CadConfig FullConfig() {
  CadConfig c;
  c.IsEnabled = true;
  c.Path = "C:\\cad";
  c.CadMappings = CadMappings{"O", "D", "C", "T", "E", "N"};
  return c;
}

// Only the two non-null times are set; every optional member stays empty and is written as null.
CadEvent Event(const char* id) {
  CadEvent e;
  e.Identifier = id;
  e.EventID = 3000000000;  // beyond 32 bits: written in full
  e.DispatchTime = At("2026-01-27T07:08:09.12+02:00");
  e.ClearanceTime = At("2026-01-27T08:00:00Z");
  return e;
}

// Answers cadRecordings-shaped data through a query root: the object types
// below a root are the same whichever root holds them.
void ServeConfig(FakeRoot& r, std::optional<CadConfig> config) {
  // Every answer has IsRunning true and an empty notRunningReason; config is passed through
  // unchanged.
  r.query.cadConfig = [config](auto&) { return CadConfigResponse{config, true}; };
}

TEST(GraphqlObjectFields, NullRulesPerField) {
  struct Case {
    const char* name;
    std::function<void(FakeRoot&)> setup;
    const char* op;
    const char* data;  // nullptr: data null
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"absent nullable object",
       [](auto& r) { ServeConfig(r, std::nullopt); },
       "{ cadConfig { config { path } isRunning } }",
       R"({"cadConfig":{"config":null,"isRunning":true}})",
       {}},
      {"absent non-null object moves up to the nullable parent",
       [](auto& r) {
         auto c = FullConfig();
         // CadMappings is a non-null field of CadConfig, so leaving it out nulls config, the
         // nearest nullable parent, and the error reports the child's path.
         c.CadMappings = std::nullopt;
         ServeConfig(r, c);
       },
       "{ cadConfig { config { path cadMappings { officerNameColumn } } isRunning } }",
       R"({"cadConfig":{"config":null,"isRunning":true}})",
       {std::string(kNull) + " @ cadConfig.config.cadMappings"}},
      {"every member written",
       [](auto& r) { ServeConfig(r, FullConfig()); },
       "{ cadConfig { config { isEnabled path fileName csvDelimiter userName password isNetworkDrive fileFormat "
       "cadMappings { officerNameColumn dispatchIdColumn categoryColumn dispatchTimeColumn clearanceTimeColumn "
       "caseNumberColumn } } } }",
       R"({"cadConfig":{"config":{"isEnabled":true,"path":"C:\\cad","fileName":"","csvDelimiter":"","userName":"",
           "password":"","isNetworkDrive":false,"fileFormat":"","cadMappings":{"officerNameColumn":"O",
           "dispatchIdColumn":"D","categoryColumn":"C","dispatchTimeColumn":"T","clearanceTimeColumn":"E",
           "caseNumberColumn":"N"}}}})",
       {}},
      {"absent lists are empty arrays",
       [](auto& r) { r.query.csvHeaders = [](auto&) { return CsvHeadersResponse{}; }; },
       "{ csvHeaders { headers } }",
       R"({"csvHeaders":{"headers":[]}})",
       {}},
      {"optional members absent",
       [](auto& r) {
         r.query.xmlElements = [](auto&) {
           XmlElementsResponse x;
           x.Elements.push_back(XmlElement{"Calls-1", "Calls", ">Calls", std::nullopt});
           x.Elements.push_back(XmlElement{"Call-2", "Call", "Calls>Call", "Calls-1"});
           return x;
         };
       },
       "{ xmlElements { elements { id parentId } } }",
       R"({"xmlElements":{"elements":[{"id":"Calls-1","parentId":null},{"id":"Call-2","parentId":"Calls-1"}]}})",
       {}},
      {"null element nulls the whole list",
       [](auto& r) {
         r.query.xmlElements = [](auto&) {
           XmlElementsResponse x;
           // Index 1 is empty; the null climbs through the non-null list, elements and xmlElements
           // up to data, so systemInfo's answer is lost as well and only one error is reported.
           x.Elements = {XmlElement{}, std::nullopt, XmlElement{}};
           return x;
         };
       },
       "{ xmlElements { elements { id } } systemInfo { name } }",
       nullptr,
       {std::string(kNull) + " @ xmlElements.elements[1]"}},
      {"snapshot responses with nothing set",
       [](auto& r) { r.mutation.location = SetSnapshotsLocationResponse{}; },
       "mutation { setSnapshotsLocation(path: \"p\") { path error } }",
       R"({"setSnapshotsLocation":{"path":null,"error":null}})",
       {}},
      {"enum member written as its name",
       [](auto& r) {
         // Path "p" and the NOT_FOLDER value are written as given, the enum value as a JSON string
         // of its name.
         r.mutation.location = SetSnapshotsLocationResponse{"p", kSetSnapshotsLocationErrorNotFolder};
       },
       "mutation { setSnapshotsLocation(path: \"p\") { path error } }",
       R"({"setSnapshotsLocation":{"path":"p","error":"NOT_FOLDER"}})",
       {}},
      {"alias in the path",
       [](auto& r) {
         auto c = FullConfig();
         // The error path uses response keys, so it reads c.cfg.m, not
         // cadConfig.config.cadMappings.
         c.CadMappings = std::nullopt;
         ServeConfig(r, c);
       },
       "{ c: cadConfig { cfg: config { m: cadMappings { officerNameColumn } } } }",
       R"({"c":{"cfg":null}})",
       {std::string(kNull) + " @ c.cfg.m"}},
      {"one response key selected twice is one member",
       [](auto& r) { ServeConfig(r, FullConfig()); },
       "{ cadConfig { config { path path } ... on CadConfigResponse { config { isEnabled } } } }",
       R"({"cadConfig":{"config":{"path":"C:\\cad","isEnabled":true}}})",
       {}},
  };
  // Each case gets a fresh harness, so no setup carries over into the next; data and error texts
  // are both compared.
  for (const auto& c : cases) {
    Harness h;
    c.setup(*h.root);
    auto r = h.Run(c.op);
    // A null expected data means the whole data is null.
    EXPECT_EQ(Data(r), c.data ? Json::parse(c.data) : Json()) << c.name;
    EXPECT_EQ(ErrorTexts(r), c.errors) << c.name;
  }
}

// The CAD recordings page: a zero dispatch time in the third recording nulls
// that recording, the list, then cadData, while sync keeps its value.
TEST(GraphqlObjectFields, ZeroTimeInARecordingNullsUpToCadData) {
  Harness h;
  auto resp = std::make_shared<CadRecordingsResponse>();
  resp->Sync = CadSync{4, At("2026-01-27T12:00:00Z")};
  resp->CadData = CadData{};
  resp->CadData->TotalCount = 3;
  CadEventPage abc{{Event("a"), Event("b"), Event("c")}};
  // Row 2 holds the unset time, so its non-null dispatchTime nulls that recording, and the
  // non-null list and recordings field carry the null up to cadData.
  abc.rows[2].DispatchTime = kZeroTime;
  resp->CadData->Recordings = std::make_shared<const CadEventPage>(std::move(abc));
  // Both events are sent and the queue is closed before the operation starts; next then returns
  // them in order.
  h.root->subscription.recordings->Send(resp);
  // The copy keeps Sync and TotalCount 3, and only its page is replaced, so the first event's page
  // is untouched and totalCount stays 3 beside a single row.
  auto ok = std::make_shared<CadRecordingsResponse>(*resp);
  CadEventPage d{{Event("d")}};
  d.rows[0].EventStartTime = At("2026-01-27T07:00:00-05:00");
  d.rows[0].CaseNumber = "K-1";
  ok->CadData->Recordings = std::make_shared<const CadEventPage>(std::move(d));
  h.root->subscription.recordings->Send(ok);
  h.root->subscription.recordings->Close();

  gqlengine::Context ctx;
  auto next = h.Start(R"(subscription {
    cadRecordings(skip: 0, take: 25, filter: {dateFilter: {}, sortFilter: {}}) {
      sync { syncId }
      cadData { totalCount recordings { identifier eventId dispatchTime clearanceTime eventStartTime eventEndTime
                                        categorizedAt caseNumber } }
    }
  })",
                      Json::object(), ctx);
  // Sync survives in the first event because cadData is the nearest nullable field above the
  // failing time.
  auto e1 = next(ctx);
  ASSERT_TRUE(e1);
  EXPECT_EQ(Data(*e1), Json::parse(R"({"cadRecordings":{"sync":{"syncId":4},"cadData":null}})"));
  EXPECT_EQ(ErrorTexts(*e1),
            (std::vector<std::string>{std::string(kNull) + " @ cadRecordings.cadData.recordings[2].dispatchTime"}));
  auto e2 = next(ctx);
  ASSERT_TRUE(e2);
  // Nothing from the first event carries over: the second has no errors.
  EXPECT_TRUE(e2->errors.empty());
  // Times keep the offset and fraction they were parsed with, eventId is written in full, and the
  // unset optionals are null.
  EXPECT_EQ(Data(*e2), Json::parse(R"({"cadRecordings":{"sync":{"syncId":4},"cadData":{"totalCount":3,"recordings":[
      {"identifier":"d","eventId":3000000000,"dispatchTime":"2026-01-27T07:08:09.12+02:00",
       "clearanceTime":"2026-01-27T08:00:00Z","eventStartTime":"2026-01-27T07:00:00-05:00","eventEndTime":null,
       "categorizedAt":null,"caseNumber":"K-1"}]}}})"));
}

TEST(GraphqlObjectFields, ChildLookup) {
  auto s = ProcessSchema();
  // Gets a field definition by type and field name; each case names one that the schema has.
  auto field = [&](const char* t, const char* f) { return *s->FindType(t)->FindField(f); };
  struct Case {
    const char* type;
    const char* field;
    const char* child;
    const char* error;  // nullptr: found
  };
  // Lists unwrap to their element type (CadEvent, XmlElement, String), names are quoted with inner
  // quotes escaped, and scalars and enums have no children.
  const Case cases[] = {
      {"CadConfig", "cadMappings", "officerNameColumn", nullptr},
      {"CadConfig", "cadMappings", "nope", "no field named \"nope\" was found under type CadMappings"},
      {"CadData", "recordings", "x\"y", "no field named \"x\\\"y\" was found under type CadEvent"},
      {"XmlElementsResponse", "elements", "q", "no field named \"q\" was found under type XmlElement"},
      {"CadConfig", "isEnabled", "anything", "field of type Boolean does not have child fields"},
      {"CadData", "officers", "x", "field of type String does not have child fields"},
      {"CadSync", "lastFileUpdate", "x", "field of type Date does not have child fields"},
      {"XmlElement", "parentId", "x", "field of type ID does not have child fields"},
      {"SetSnapshotsEnabledResponse", "error", "x",
       "field of type SetSnapshotsEnabledError does not have child fields"},
  };
  for (const auto& c : cases) {
    auto r = ChildLookup(field(c.type, c.field), c.child);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.type << "." << c.field;
      // A found definition carries the name that was looked up.
      EXPECT_EQ((*r)->name, c.child);
    } else {
      ASSERT_FALSE(r.ok()) << c.type << "." << c.field;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(GraphqlObjectFields, EnumValueTypes) {
  std::string out;
  // MarshalGQL appends to out, so the empty string becomes the quoted name.
  kSyncStatusResponseInit.MarshalGQL(out);
  EXPECT_EQ(out, "\"INIT\"");
  EXPECT_EQ(kSyncStatusResponseInit.MarshalJSON(), "\"INIT\"");
  SyncStatusResponse v;
  // A failed UnmarshalGQL leaves v unchanged, because the value is assigned only after the check;
  // the check is case-sensitive.
  EXPECT_EQ(v.UnmarshalGQL(Json(3)).message(), "enums must be strings");
  EXPECT_EQ(v.UnmarshalGQL(Json("DONE")).message(), "DONE is not a valid SyncStatusResponse");
  EXPECT_EQ(v.UnmarshalGQL(Json("success")).message(), "success is not a valid SyncStatusResponse");
  EXPECT_TRUE(v.UnmarshalJSON("\"FAIL\"").ok());
  EXPECT_EQ(v, kSyncStatusResponseFail);
  // Without quotes the bytes are not a JSON string literal, so the call fails.
  EXPECT_FALSE(v.UnmarshalJSON("FAIL").ok());
  // A name declared by another enum is refused; only this type's own values count.
  EXPECT_EQ(SetSnapshotsEnabledError().UnmarshalGQL(Json("NOT_EXIST")).message(),
            "NOT_EXIST is not a valid SetSnapshotsEnabledError");
  EXPECT_TRUE(kSetSnapshotsLocationErrorNotExist.IsValid());
}

}  // namespace
}  // namespace olvaris::graphql
