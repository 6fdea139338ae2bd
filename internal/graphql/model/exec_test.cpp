/*
 * Runs real operations through ExecutableSchema with fake root resolvers and compares the exact
 * JSON text of each response. The resolvers read the global gFake, which the fixture points at its
 * own Fake in SetUp and clears in TearDown, so a test can change answers, force failures and
 * record which resolvers ran and in what order. The tests cover object selections, how a null
 * climbs to the nearest nullable field, subscriptions fed from channels, mutations run in order,
 * @defer, introspection, and the build-time check that every root field is bound.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/introspection_query.h"
#include "internal/graphql/model/convert.h"
#include "internal/graphql/model/exec.h"
#include "internal/graphql/model/schema.h"

namespace olvaris::graphql {
namespace {

using gqlengine::Context;
using gqlengine::FieldContext;
using gqlengine::ObjectBinder;
using gqlengine::Request;
using gqlengine::Resolved;

template <class T>
using R = utils::Result<T>;

// Dereferences the parse without a check, so only valid literals may be passed.
Time At(const char* rfc) { return *utils::ParseRfc3339(rfc); }

// What the fake resolvers answer; tests set it before running.
struct Fake {
  // A default CadConfigResponse has no config and isRunning false, as the RootNullRules outputs
  // show.
  std::shared_ptr<CadConfigResponse> cadConfig = std::make_shared<CadConfigResponse>();
  std::shared_ptr<SystemInfo> systemInfo = std::make_shared<SystemInfo>(SystemInfo{"site"});
  std::optional<Time> certificate;
  std::shared_ptr<CsvHeadersResponse> headers = std::make_shared<CsvHeadersResponse>();
  std::shared_ptr<XmlElementsResponse> elements = std::make_shared<XmlElementsResponse>();
  // Enabled with a path, so snapshotsConfig selections have values to return.
  std::shared_ptr<SnapshotsConfig> snapshots = std::make_shared<SnapshotsConfig>(SnapshotsConfig{true, "C:\\snap"});
  std::shared_ptr<SetSnapshotsLocationResponse> location = std::make_shared<SetSnapshotsLocationResponse>();
  // Each flag makes the matching resolver return an error instead of its value.
  bool failCadConfig = false, failSystemInfo = false, failHasExisting = false;
  // Null until a test creates them; the subscription resolvers hand them to the engine as the
  // event source.
  std::shared_ptr<utils::Channel<SyncStatusResponse>> statuses;
  std::shared_ptr<utils::Channel<std::shared_ptr<CadRecordingsResponse>>> recordings;
  // Names of resolvers that ran, in call order; appended only through Call under mu.
  std::vector<std::string> calls;
  std::mutex mu;
  void Call(const std::string& c) {
    std::lock_guard lk(mu);
    calls.push_back(c);
  }
};

// Points at the running fixture's Fake between SetUp and TearDown, since the bound lambdas capture
// nothing and reach test state only through it.
Fake* gFake = nullptr;

void BindFakeRoots(gqlengine::Bindings& b) {
  // Both empty fields throw; the fixture's recover hook turns the throw into an internal error on
  // that field alone.
  ObjectBinder<void>(b, "Query")
      .Resolve("empty",
               [](FieldContext&) -> std::optional<bool> { throw std::logic_error("not implemented: Empty - empty"); })
      .Resolve("cadConfig",
               [](FieldContext&) -> R<std::shared_ptr<CadConfigResponse>> {
                 // Recorded so tests can count how often the resolver ran.
                 gFake->Call("cadConfig");
                 if (gFake->failCadConfig) return utils::Error("config unavailable");
                 return gFake->cadConfig;
               })
      .Resolve("csvHeaders", [](FieldContext&) { return gFake->headers; })
      .Resolve("xmlElements", [](FieldContext&) { return gFake->elements; })
      .Resolve("cadRecordingsWebpageId",
               [](FieldContext&) {
                 return std::make_shared<CadRecordingsWebpageIdResponse>(CadRecordingsWebpageIdResponse{"web-1"});
               })
      .Resolve("systemInfo",
               [](FieldContext&) -> R<std::shared_ptr<SystemInfo>> {
                 if (gFake->failSystemInfo) return utils::Error("no system");
                 return gFake->systemInfo;
               })
      .Resolve("hasExistingConnectionInfo",
               [](FieldContext&) -> R<bool> {
                 if (gFake->failHasExisting) return utils::Error("nats down");
                 return true;
               })
      .Resolve("certificateExpiration", [](FieldContext&) { return gFake->certificate; })
      .Resolve("snapshotsConfig", [](FieldContext&) { return gFake->snapshots; });
  ObjectBinder<void>(b, "Mutation")
      .Resolve("empty",
               [](FieldContext&) -> std::optional<bool> { throw std::logic_error("not implemented: Empty - empty"); })
      .Resolve("setCadConfig", [](FieldContext&) { return std::make_shared<SetCadConfigResponse>(); })
      .Resolve(
          "setCadEnabled",
          [](FieldContext& fc) {
            // Echoes the enabled argument, so the response shows the argument reached the
            // resolver.
            return std::make_shared<SetCadEnabledResponse>(SetCadEnabledResponse{fc.Args()["enabled"].get<bool>()});
          })
      .Resolve("triggerSync",
               [](FieldContext&) { return std::make_shared<TriggerSyncResponse>(TriggerSyncResponse{true}); })
      .Resolve("writeXmlTemplateFile", [](FieldContext&) { return std::make_shared<WriteXmlTemplateFileResponse>(); })
      .Resolve("createConnectionInfo", [](FieldContext&) { return std::make_shared<CreateConnectionInfoResponse>(); })
      .Resolve("setSnapshotsLocation",
               [](FieldContext&) -> std::shared_ptr<SetSnapshotsLocationResponse> {
                 gFake->Call("setSnapshotsLocation");
                 return nullptr;  // an empty result of a non-null field
               })
      .Resolve("setSnapshotsEnabled", [](FieldContext&) {
        // Reports isEnabled false with NO_LOCATION whatever the argument, and records the call so
        // ordering can be checked.
        gFake->Call("setSnapshotsEnabled");
        return std::make_shared<SetSnapshotsEnabledResponse>(
            SetSnapshotsEnabledResponse{false, kSetSnapshotsEnabledErrorNoLocation});
      });
  ObjectBinder<void>(b, "Subscription")
      .Resolve("syncStatus", [](FieldContext&) { return gFake->statuses; })
      .Resolve("cadRecordings", [](FieldContext&) { return gFake->recordings; });
}

class GqlApiExec : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = &fake_;
    gqlengine::ExecutorOptions eo;
    // Any exception from a resolver becomes the internal error message seen in RootNullRules.
    eo.recover = [](std::exception_ptr) { return gqlengine::GqlError(gqlengine::kInternalError); };
    // A null schema selects the process-wide one, which IntrospectionAndComplexity checks.
    auto es = ExecutableSchema::New(BindFakeRoots, nullptr, {}, eo);
    ASSERT_TRUE(es.ok()) << es.error().message();
    es_ = *es;
  }
  void TearDown() override { gFake = nullptr; }

  // Prepares q through the engine and attaches the operation to the context, which is where Exec
  // looks for it; a prepare error throws, so a mistyped query fails the test at once.
  ResponseProducer Producer(const std::string& q, Json vars = nullptr, Context ctx = Context()) {
    auto p = es_->Engine().Prepare(Request{q, "", std::move(vars)});
    if (!p.operation) throw std::runtime_error(p.errors.at(0).message);
    return es_->Exec(WithOperationContext(ctx, p.operation));
  }
  // For operations with a single result: checks that exactly one response comes and a second call
  // yields none.
  std::string Run(const std::string& q, Json vars = nullptr) {
    auto producer = Producer(q, std::move(vars));
    auto r = producer(Context());
    EXPECT_TRUE(r);
    EXPECT_FALSE(producer(Context())) << "a second call yields none";
    return r ? r->ToJson() : std::string();
  }

  Fake fake_;
  std::shared_ptr<ExecutableSchema> es_;
};

CadConfig FullConfig() {
  CadConfig c;
  c.IsEnabled = true;
  c.Path = "C:\\cad";
  c.CSVDelimiter = ";";
  c.CadMappings = CadMappings{"Officer", "Id", "Cat", "Start", "End", "Case"};
  return c;
}

// Aliases and repeated fields each appear in the output, and fields come out in selection order,
// as the isRunning-first query shows. An absent parentId comes out as null, and a null config is
// allowed.
TEST_F(GqlApiExec, ObjectSelections) {
  fake_.cadConfig->Config = FullConfig();
  fake_.cadConfig->IsRunning = true;
  EXPECT_EQ(
      Run("{ cadConfig { config { __typename isEnabled path csvDelimiter cadMappings { officerNameColumn "
          "caseNumberColumn } } isRunning } }"),
      R"({"data":{"cadConfig":{"config":{"__typename":"CadConfig","isEnabled":true,"path":"C:\\cad","csvDelimiter":";","cadMappings":{"officerNameColumn":"Officer","caseNumberColumn":"Case"}},"isRunning":true}}})");
  EXPECT_EQ(Run("{ snapshotsConfig { a: path b: path isEnabled path } }"),
            R"({"data":{"snapshotsConfig":{"a":"C:\\snap","b":"C:\\snap","isEnabled":true,"path":"C:\\snap"}}})");
  EXPECT_EQ(Run("{ csvHeaders { headers } xmlElements { elements { id } } }"),
            R"({"data":{"csvHeaders":{"headers":[]},"xmlElements":{"elements":[]}}})");
  fake_.elements->Elements = {XmlElement{"Root-1", "Root", ">Root", std::nullopt},
                              XmlElement{"A-2", "A", "Root>A", "Root-1"}};
  EXPECT_EQ(
      Run("{ xmlElements { elements { id name path parentId } } }"),
      R"({"data":{"xmlElements":{"elements":[{"id":"Root-1","name":"Root","path":">Root","parentId":null},{"id":"A-2","name":"A","path":"Root>A","parentId":"Root-1"}]}}})");
  EXPECT_EQ(Run("{ cadConfig { isRunning config { path } } }"),
            R"({"data":{"cadConfig":{"isRunning":true,"config":{"path":"C:\\cad"}}}})");
  fake_.cadConfig->Config = std::nullopt;
  EXPECT_EQ(Run("{ cadConfig { config { path } isRunning } }"),
            R"({"data":{"cadConfig":{"config":null,"isRunning":true}}})");
}

// Without cadMappings the selection hits a null that the schema does not allow, so the null moves
// up to config, the nearest field that allows it, and isRunning still resolves. Column 27 is where
// cadMappings starts in the query.
TEST_F(GqlApiExec, MissingMappingsNullTheConfigOnly) {
  fake_.cadConfig->Config = FullConfig();
  fake_.cadConfig->Config->CadMappings = std::nullopt;
  EXPECT_EQ(
      Run("{ c: cadConfig { config { cadMappings { categoryColumn } } isRunning } }"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":27}],"path":["c","config","cadMappings"]}],"data":{"c":{"config":null,"isRunning":false}}})");
}

TEST_F(GqlApiExec, RecordingsWithAZeroTimeNullTheirCadData) {
  // The channel is filled with four events and closed before subscribing, so the producer replays
  // them in order and then ends. TotalCount 3000000000 is above 2^31 and must come out intact.
  auto resp = std::make_shared<CadRecordingsResponse>();
  resp->Sync = CadSync{7, At("2024-05-06T07:08:09.5+02:00")};
  resp->CadData = CadData{};
  resp->CadData->TotalCount = 3000000000LL;
  auto rows = std::make_shared<CadEventPage>();
  for (int i = 0; i < 4; ++i) {
    CadEvent& e = rows->rows.emplace_back();
    e.Identifier = "1-" + std::to_string(i) + "-Theft";
    e.EventID = i;
    // Row 2 gets the zero time, which dispatchTime cannot output because it is non-null.
    e.DispatchTime = i == 2 ? kZeroTime : At("2024-05-06T07:00:00Z");
    e.ClearanceTime = At("2024-05-06T08:00:00Z");
  }
  resp->CadData->Recordings = std::move(rows);
  fake_.recordings = std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(10);
  fake_.recordings->Send(resp);
  // A copy of the event whose page holds only row 0, which has a real dispatch time, so cadData
  // survives.
  auto ok = std::make_shared<CadRecordingsResponse>(*resp);
  ok->CadData->Recordings = std::make_shared<const CadEventPage>(CadEventPage{{resp->CadData->Recordings->rows[0]}});
  fake_.recordings->Send(ok);
  // A null event nulls the subscription field itself.
  fake_.recordings->Send(nullptr);
  auto zeroSync = std::make_shared<CadRecordingsResponse>();
  // A default CadSync has a zero lastFileUpdate, so sync becomes null; cadData was never set and
  // is null too.
  zeroSync->Sync = CadSync{};
  fake_.recordings->Send(zeroSync);
  fake_.recordings->Close();

  // The filter variable must be given; empty date and sort filters are enough for this
  // subscription.
  auto producer = Producer(
      "subscription ($f: CadRecordingsFilter!) { r: cadRecordings(skip: 0, take: 25, filter: $f) { sync { syncId "
      "lastFileUpdate } "
      "cadData { totalCount officers recordings { identifier eventId dispatchTime clearanceTime eventStartTime "
      "caseNumber } } } }",
      {{"f", {{"dateFilter", Json::object()}, {"sortFilter", Json::object()}}}});
  auto first = producer(Context());
  ASSERT_TRUE(first);
  // The zero dispatchTime in row 2 nulls the whole cadData, through the recordings list, while
  // sync is kept.
  EXPECT_EQ(
      first->ToJson(),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":186}],"path":["r","cadData","recordings",2,"dispatchTime"]}],"data":{"r":{"sync":{"syncId":7,"lastFileUpdate":"2024-05-06T07:08:09.5+02:00"},"cadData":null}}})");
  auto second = producer(Context());
  ASSERT_TRUE(second);
  EXPECT_EQ(
      second->ToJson(),
      R"({"data":{"r":{"sync":{"syncId":7,"lastFileUpdate":"2024-05-06T07:08:09.5+02:00"},"cadData":{"totalCount":3000000000,"officers":[],"recordings":[{"identifier":"1-0-Theft","eventId":0,"dispatchTime":"2024-05-06T07:00:00Z","clearanceTime":"2024-05-06T08:00:00Z","eventStartTime":null,"caseNumber":null}]}}}})");
  EXPECT_EQ(producer(Context())->ToJson(), R"({"data":{"r":null}})");
  EXPECT_EQ(
      producer(Context())->ToJson(),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":107}],"path":["r","sync","lastFileUpdate"]}],"data":{"r":{"sync":null,"cadData":null}}})");
  EXPECT_FALSE(producer(Context()));  // the resolver closed its queue
}

TEST_F(GqlApiExec, SyncStatusStream) {
  // The statuses channel is never closed here, so only the cancel can end this stream.
  fake_.statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(10);
  fake_.statuses->Send(kSyncStatusResponseInit);
  fake_.statuses->Send(kSyncStatusResponseSuccess);
  Context ctx = Context().WithCancel();
  auto producer = Producer("subscription { s: syncStatus }", nullptr, ctx);
  EXPECT_EQ(producer(ctx)->ToJson(), R"({"data":{"s":"INIT"}})");
  EXPECT_EQ(producer(ctx)->ToJson(), R"({"data":{"s":"SUCCESS"}})");
  // Cancelling the context ends the stream: the next call yields none even though the channel is
  // still open.
  ctx.Cancel();
  EXPECT_FALSE(producer(ctx));

  // Skipping the only root field leaves nothing to subscribe to; the error is reported once and
  // the producer then ends.
  auto skipped = Producer("subscription { syncStatus @skip(if: true) }");
  EXPECT_EQ(skipped(Context())->ToJson(), R"({"errors":[{"message":"must subscribe to exactly one stream"}]})");
  EXPECT_FALSE(skipped(Context()));
}

TEST_F(GqlApiExec, RootNullRules) {
  fake_.failCadConfig = true;
  // A failing cadConfig nulls all of data, while a failing systemInfo nulls only its own field.
  EXPECT_EQ(
      Run("{ cadConfig { isRunning } systemInfo { name } }"),
      R"({"errors":[{"message":"config unavailable","locations":[{"line":1,"column":3}],"path":["cadConfig"]}],"data":null})");
  fake_.failCadConfig = false;
  fake_.failSystemInfo = true;
  EXPECT_EQ(
      Run("{ cadConfig { isRunning } systemInfo { name } }"),
      R"({"errors":[{"message":"no system","locations":[{"line":1,"column":27}],"path":["systemInfo"]}],"data":{"cadConfig":{"isRunning":false},"systemInfo":null}})");
  fake_.failHasExisting = true;
  EXPECT_EQ(
      Run("{ hasExistingConnectionInfo snapshotsConfig { path } }"),
      R"({"errors":[{"message":"nats down","locations":[{"line":1,"column":3}],"path":["hasExistingConnectionInfo"]}],"data":null})");
  // The throwing empty field nulls only itself, and the other fields in the same selection still
  // resolve.
  EXPECT_EQ(
      Run("{ empty __typename certificateExpiration }"),
      R"({"errors":[{"message":"internal system error","locations":[{"line":1,"column":3}],"path":["empty"]}],"data":{"empty":null,"__typename":"Query","certificateExpiration":null}})");
  fake_.certificate = At("2030-01-01T00:00:00Z");
  EXPECT_EQ(Run("{ certificateExpiration }"), R"({"data":{"certificateExpiration":"2030-01-01T00:00:00Z"}})");
  // A zero time comes out as null, like an unset certificate.
  fake_.certificate = kZeroTime;
  EXPECT_EQ(Run("{ certificateExpiration }"), R"({"data":{"certificateExpiration":null}})");
  EXPECT_EQ(Run("{ __type(name: \"Nothing\") { name } }"), R"({"data":{"__type":null}})");
  // Each alias runs the resolver separately, so two aliases give two calls.
  fake_.calls.clear();
  EXPECT_EQ(Run("{ a: cadConfig { isRunning } b: cadConfig { isRunning } }"),
            R"({"data":{"a":{"isRunning":false},"b":{"isRunning":false}}})");
  EXPECT_EQ(fake_.calls.size(), 2u);
}

// Mutation root fields run one after another in the order written: setSnapshotsEnabled still runs
// after setSnapshotsLocation's null has already nulled all of data.
TEST_F(GqlApiExec, MutationsAreSerialAndNullTheData) {
  EXPECT_EQ(Run("mutation { __typename setCadEnabled(enabled: true) { isEnabled } }"),
            R"({"data":{"__typename":"Mutation","setCadEnabled":{"isEnabled":true}}})");
  EXPECT_EQ(Run("mutation { setSnapshotsEnabled(isEnabled: true) { isEnabled error } }"),
            R"({"data":{"setSnapshotsEnabled":{"isEnabled":false,"error":"NO_LOCATION"}}})");
  fake_.calls.clear();
  EXPECT_EQ(
      Run("mutation { setSnapshotsLocation(path: \"x\") { path } setSnapshotsEnabled(isEnabled: true) { isEnabled } }"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":12}],"path":["setSnapshotsLocation"]}],"data":null})");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"setSnapshotsLocation", "setSnapshotsEnabled"}));
}

TEST_F(GqlApiExec, DeferIsAcceptedAndIgnored) {
  // The deferred fragment is merged into the single response, with no incremental payload fields.
  auto r = Run("{ snapshotsConfig { ... @defer { isEnabled } path } }");
  EXPECT_EQ(r, R"({"data":{"snapshotsConfig":{"isEnabled":true,"path":"C:\\snap"}}})");
  EXPECT_EQ(r.find("hasNext"), std::string::npos);
}

TEST_F(GqlApiExec, IntrospectionAndComplexity) {
  // Root fields are listed in schema order.
  auto r =
      Run("{ __schema { queryType { fields { name } } mutationType { fields { name } } subscriptionType { fields { "
          "name } } } }");
  EXPECT_EQ(
      r,
      R"({"data":{"__schema":{"queryType":{"fields":[{"name":"empty"},{"name":"cadConfig"},{"name":"csvHeaders"},{"name":"xmlElements"},{"name":"cadRecordingsWebpageId"},{"name":"systemInfo"},{"name":"hasExistingConnectionInfo"},{"name":"certificateExpiration"},{"name":"snapshotsConfig"}]},"mutationType":{"fields":[{"name":"empty"},{"name":"setCadConfig"},{"name":"setCadEnabled"},{"name":"triggerSync"},{"name":"writeXmlTemplateFile"},{"name":"createConnectionInfo"},{"name":"setSnapshotsLocation"},{"name":"setSnapshotsEnabled"}]},"subscriptionType":{"fields":[{"name":"syncStatus"},{"name":"cadRecordings"}]}}}})");
  // The standard introspection query must run without errors and name these types.
  auto full = Producer(gqlengine::kIntrospectionQuery)(Context());
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->errors.empty());
  for (const char* t : {"\"CsvConfig\"", "\"CadConfigError\"", "\"TriggerSyncError\"", "\"Date\""})
    EXPECT_NE(full->data->find(t), std::string::npos) << t;
  // Complexity answers (0, false) whatever the field or arguments.
  EXPECT_EQ(es_->Complexity("Query", "cadConfig", 1, Json::object()), std::make_pair(0, false));
  // Built with a null schema, so Schema() falls back to the process-wide one.
  EXPECT_EQ(es_->Schema(), ProcessSchema());
}

TEST_F(GqlApiExec, UnsupportedWithoutOperation) {
  // A context with no operation attached gets the one-shot unsupported error.
  auto p = es_->Exec(Context());
  EXPECT_EQ(p(Context())->ToJson(), R"({"errors":[{"message":"unsupported GraphQL operation"}]})");
  EXPECT_FALSE(p(Context()));
}

// Without root bindings, New must fail and name the unbound root fields. It must not name
// CadEvent's fields, because New binds the object types itself.
TEST(GqlApiBindings, EveryFieldBoundOnce) {
  auto missingRoots = ExecutableSchema::New(nullptr);
  ASSERT_FALSE(missingRoots.ok());
  EXPECT_NE(missingRoots.error().message().find("Query.cadConfig is not bound"), std::string::npos);
  EXPECT_EQ(missingRoots.error().message().find("CadEvent."), std::string::npos) << missingRoots.error().message();
}

}  // namespace
}  // namespace olvaris::graphql
