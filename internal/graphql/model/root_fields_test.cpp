/*
 * Exercises the API's root query, mutation and subscription fields end to end. Each test builds a
 * fresh Harness around a fake resolver root and may swap single resolvers on h.root before it runs
 * an operation text. It then compares the JSON data and the error texts. Data(r) yields an empty
 * Json when data is null, and ErrorTexts renders each error as message, " @ " and path.
 * Subscriptions go through Start, which returns a next function: each call yields one event, and
 * an empty result marks the end of the stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/graphql/model/testing/fake_resolvers.h"
#include "internal/tasks/waitgroup.h"
#include "internal/testutil/testutil.h"

namespace olvaris::graphql {
namespace {

using testing::Data;
using testing::ErrorTexts;
using testing::Harness;
using testing::Json;
using namespace std::chrono_literals;

// The message the executor gives when a non-null field completes with nothing; the expectations
// append " @ " and the field's path to it.
constexpr const char* kNullMessage = "the requested element is null which the schema does not allow";

// One case per root field, answered by the fake's default resolvers. For example, cadConfig comes
// back with isRunning true and config null.
TEST(GraphqlRootFields, EveryRootFieldReachable) {
  struct Case {
    const char* op;
    const char* data;
  };
  const Case cases[] = {
      {"{ cadConfig { isRunning config { path } } }", R"({"cadConfig":{"isRunning":true,"config":null}})"},
      {"{ csvHeaders { headers } }", R"({"csvHeaders":{"headers":["Officer","Id"]}})"},
      {"{ xmlElements { elements { id } } }", R"({"xmlElements":{"elements":[]}})"},
      {"{ cadRecordingsWebpageId { webPageId } }", R"({"cadRecordingsWebpageId":{"webPageId":"page-7"}})"},
      {"{ systemInfo { name } }", R"({"systemInfo":{"name":"site-1"}})"},
      {"{ hasExistingConnectionInfo }", R"({"hasExistingConnectionInfo":true})"},
      {"{ certificateExpiration }", R"({"certificateExpiration":null})"},
      {"{ snapshotsConfig { isEnabled path } }", R"({"snapshotsConfig":{"isEnabled":true,"path":"D:\\snaps"}})"},
      {"mutation { setCadEnabled(enabled: true) { isEnabled } }", R"({"setCadEnabled":{"isEnabled":true}})"},
      {"mutation { writeXmlTemplateFile(content: \"<a/>\") { success } }",
       R"({"writeXmlTemplateFile":{"success":true}})"},
      {"mutation { createConnectionInfo(input: {siteName: \"HQ\", endExistingConnections: false}) { content } }",
       R"({"createConnectionInfo":{"content":"{\"site\":\"HQ\"}"}})"},
      {"mutation { setSnapshotsLocation(path: \"E:\\\\x\") { path error } }",
       R"({"setSnapshotsLocation":{"path":null,"error":null}})"},
      {"mutation { setSnapshotsEnabled(isEnabled: false) { isEnabled error } }",
       R"({"setSnapshotsEnabled":{"isEnabled":false,"error":null}})"},
      {"{ __typename }", R"({"__typename":"Query"})"},
      {"mutation { __typename }", R"({"__typename":"Mutation"})"},
      {"{ __type(name: \"NoSuchType\") { name } }", R"({"__type":null})"},
  };
  // A new Harness per case keeps calls and answers recorded by one operation out of the next case.
  for (const auto& c : cases) {
    Harness h;
    auto r = h.Run(c.op);
    // The streamed message is only evaluated when the expectation fails, so at(0) is only reached
    // when at least one error exists.
    EXPECT_TRUE(r.errors.empty()) << c.op << ": " << ErrorTexts(r).at(0);
    EXPECT_EQ(Data(r), Json::parse(c.data)) << c.op;
  }
}

TEST(GraphqlRootFields, MutationArgumentsReachTheResolver) {
  Harness h;
  auto r = h.Run(R"(mutation {
    setCadConfig(config: {isEnabled: true, path: "C:\\cad", fileName: "cad.csv", csvDelimiter: ";",
      cadMappings: {officerNameColumn: "O", dispatchIdColumn: "D", categoryColumn: "C", dispatchTimeColumn: "T",
                    clearanceTimeColumn: "E", caseNumberColumn: "N"},
      userName: "u", password: "cA==", isNetworkDrive: false, fileFormat: "csv"}) { isRunning }
  })");
  // ASSERT rather than EXPECT, because on errors lastConfig may never have been set and would be
  // dereferenced below.
  ASSERT_TRUE(r.errors.empty()) << ErrorTexts(r).at(0);
  EXPECT_EQ(Data(r), Json::parse(R"({"setCadConfig":{"isRunning":true}})"));
  const auto& c = *h.root->mutation.lastConfig;
  EXPECT_TRUE(c.IsEnabled);
  EXPECT_EQ(c.Path, "C:\\cad");
  EXPECT_EQ(c.FileName, "cad.csv");
  EXPECT_EQ(c.CSVDelimiter, ";");
  EXPECT_EQ(c.UserName, "u");
  EXPECT_EQ(c.Password, "cA==");
  EXPECT_FALSE(c.IsNetworkDrive);
  EXPECT_EQ(c.FileFormat, "csv");
  // Stops the test before CadMappings is dereferenced when the input's nested mappings object was
  // dropped.
  ASSERT_TRUE(c.CadMappings);
  EXPECT_EQ(c.CadMappings->OfficerNameColumn, "O");
  EXPECT_EQ(c.CadMappings->DispatchIDColumn, "D");
  EXPECT_EQ(c.CadMappings->CategoryColumn, "C");
  EXPECT_EQ(c.CadMappings->DispatchTimeColumn, "T");
  EXPECT_EQ(c.CadMappings->ClearanceTimeColumn, "E");
  EXPECT_EQ(c.CadMappings->CaseNumberColumn, "N");
}

// Two aliases of one field plus one other field give three: the root is asked once per selected
// root field, not once per distinct field name.
TEST(GraphqlRootFields, ResolverRootAskedForEveryRootField) {
  Harness h;
  auto r = h.Run("{ a: systemInfo { name } b: systemInfo { name } hasExistingConnectionInfo }");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(h.root->asked.load(), 3);
}

// The first queued root field runs in the calling task and waits for the
// second; run one after another it would time out and fail.
TEST(GraphqlRootFields, QueryRootFieldsRunConcurrently) {
  Harness h;
  tasks::WaitGroup headersDone;
  headersDone.Add(1);
  std::atomic<bool> waitedInTime{false};
  // Blocks up to 10s until csvHeaders runs. Its isRunning reports whether that wait succeeded, so
  // the data also fails when the two fields ran in sequence.
  h.root->query.cadConfig = [&](const ResolverContext&) -> Result<std::optional<CadConfigResponse>> {
    waitedInTime = headersDone.WaitFor(10s);
    return CadConfigResponse{std::nullopt, waitedInTime.load()};
  };
  h.root->query.csvHeaders = [&](const ResolverContext&) -> Result<std::optional<CsvHeadersResponse>> {
    headersDone.Done();
    return CsvHeadersResponse{};
  };
  auto r = h.Run("{ cadConfig { isRunning } csvHeaders { headers } }");
  EXPECT_TRUE(waitedInTime);
  EXPECT_EQ(Data(r), Json::parse(R"({"cadConfig":{"isRunning":true},"csvHeaders":{"headers":[]}})"));
}

// Each aliased call signals and then waits for the counter to reach zero. Only calls in flight
// together both get past WaitFor, so met is 2 only when they overlap.
TEST(GraphqlRootFields, AliasedRootFieldsAreCalledConcurrently) {
  Harness h;
  tasks::WaitGroup both;
  both.Add(2);
  std::atomic<int> met{0};
  h.root->query.cadConfig = [&](const ResolverContext& fc) -> Result<std::optional<CadConfigResponse>> {
    both.Done();
    if (both.WaitFor(10s)) ++met;
    // Each call sees its own response key, so alias "a" answers true and "b" answers false.
    return CadConfigResponse{std::nullopt, fc.ResponseKey() == "a"};
  };
  auto r = h.Run("{ a: cadConfig { isRunning } b: cadConfig { isRunning } }");
  EXPECT_EQ(met.load(), 2);
  EXPECT_EQ(Data(r), Json::parse(R"({"a":{"isRunning":true},"b":{"isRunning":false}})"));
}

// The variable has a default of true, but an explicit null is supplied. The null takes the
// default's place, is rejected as the argument value, and the resolver is never called.
TEST(GraphqlRootFields, ANullThroughAVariableNeverReachesANonNullArgument) {
  Harness h;
  auto r = h.Run("mutation ($e: Boolean = true) { setCadEnabled(enabled: $e) { isEnabled } }", Json{{"e", nullptr}});
  EXPECT_TRUE(h.root->mutation.calls.empty());  // CAD stays as it was
  EXPECT_EQ(Data(r), Json());
  EXPECT_EQ(ErrorTexts(r),
            (std::vector<std::string>{
                "Argument \"enabled\" of non-null type \"Boolean!\" must not be null. @ setCadEnabled"}));
}

// setSnapshotsLocation answers nothing for a non-null field, which makes the whole data null. The
// two mutations after it must still run, in document order.
TEST(GraphqlRootFields, MutationsRunOneAfterAnotherAndAllRunAfterANull) {
  Harness h;
  h.root->mutation.location = std::nullopt;  // non-null field answered with nothing
  // A real pause: the first mutation stays in flight long enough for one run alongside to overlap it.
  h.root->mutation.duringLocation = [] { std::this_thread::sleep_for(20ms); };
  auto r = h.Run(R"(mutation {
    setSnapshotsLocation(path: "X:\\") { path }
    setSnapshotsEnabled(isEnabled: true) { isEnabled }
    a: setCadEnabled(enabled: false) { isEnabled }
  })");
  // In the expected text "X:\\" is C++ for X:\, the value the GraphQL escape in the raw string
  // produces.
  EXPECT_EQ(h.root->mutation.calls,
            (std::vector<std::string>{"setSnapshotsLocation:X:\\", "setSnapshotsEnabled:true", "setCadEnabled:false"}));
  EXPECT_EQ(h.root->mutation.maxInFlight.load(), 1);
  EXPECT_EQ(Data(r), Json());  // data null
  EXPECT_EQ(ErrorTexts(r), (std::vector<std::string>{std::string(kNullMessage) + " @ setSnapshotsLocation"}));
}

// A null data entry means the whole data is expected null. The cases contrast failures in non-null
// fields, which null the whole result, with failures in nullable fields, which null only that
// field.
TEST(GraphqlRootFields, NullsAndErrorsAtTheRoot) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeRoot&)> setup;
    const char* op;
    const char* data;  // nullptr: data null
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"non-null field fails",
       [](auto& r) { r.query.cadConfig = [](auto&) { return utils::Error("config unavailable"); }; },
       "{ cadConfig { isRunning } systemInfo { name } }",
       nullptr,
       {"config unavailable @ cadConfig"}},
      {"nullable field fails",
       [](auto& r) { r.query.systemInfo = [](auto&) { return utils::Error("no system"); }; },
       "{ cadConfig { isRunning } systemInfo { name } }",
       R"({"cadConfig":{"isRunning":true},"systemInfo":null})",
       {"no system @ systemInfo"}},
      {"non-null scalar fails",
       [](auto& r) { r.query.hasExisting = [](auto&) { return utils::Error("nats down"); }; },
       "{ hasExistingConnectionInfo systemInfo { name } }",
       nullptr,
       {"nats down @ hasExistingConnectionInfo"}},
      {"non-null object empty",
       [](auto& r) { r.query.snapshotsConfig = [](auto&) { return std::nullopt; }; },
       "{ snapshotsConfig { path } }",
       nullptr,
       {std::string(kNullMessage) + " @ snapshotsConfig"}},
      {"nullable object empty",
       [](auto& r) { r.query.systemInfo = [](auto&) { return std::nullopt; }; },
       "{ systemInfo { name } }",
       R"({"systemInfo":null})",
       {}},
      {"error added while the answer is empty",
       [](auto& r) {
         r.query.cadConfig = [](const ResolverContext& fc) -> Result<std::optional<CadConfigResponse>> {
           // The coded error is the only error reported. Returning nothing after it adds no second
           // null message, though the field is non-null and data still becomes null.
           fc.AddError(CodedError(fc, "CONFIG_INVALID_DELIMITER", "invalid csv delimiter"));
           return std::nullopt;
         };
       },
       "{ cadConfig { isRunning } }",
       nullptr,
       {"invalid csv delimiter @ cadConfig"}},
      {"error list recorded element by element",
       [](auto& r) {
         r.query.systemInfo = [](auto&) {
           // An error without its own path takes the field's response key ("s"), while one that
           // carries a path keeps it ("elsewhere").
           return ResolverError(gqlengine::ErrorList{gqlengine::GqlError("first"),
                                                     gqlengine::GqlError("second", gqlengine::Path{"elsewhere"})});
         };
       },
       "{ s: systemInfo { name } }",
       R"({"s":null})",
       {"first @ s", "second @ elsewhere"}},
      {"certificate zero time is null",
       [](auto& r) { r.query.certificateExpiration = [](auto&) { return std::optional<Time>(kZeroTime); }; },
       "{ certificateExpiration }",
       R"({"certificateExpiration":null})",
       {}},
      {"an error in an optional Boolean answer is the error, not true",
       [](auto& r) {
         // The optional Boolean must not be read as a present value; the field becomes null and
         // carries the error.
         r.query.empty = [](auto&) -> Result<std::optional<bool>> { return utils::Error("no answer today"); };
       },
       "{ empty }",
       R"({"empty":null})",
       {"no answer today @ empty"}},
      {"empty always fails alone",
       [](auto&) {},
       "{ empty cadRecordingsWebpageId { webPageId } }",
       R"({"empty":null,"cadRecordingsWebpageId":{"webPageId":"page-7"}})",
       {"internal system error @ empty"}},
      {"mutation empty fails alone",
       [](auto&) {},
       "mutation { empty setCadEnabled(enabled: true) { isEnabled } }",
       R"({"empty":null,"setCadEnabled":{"isEnabled":true}})",
       {"internal system error @ empty"}},
  };
  // setup mutates the new Harness's fake root before the operation runs, so each case starts from
  // the default answers.
  for (const auto& c : cases) {
    Harness h;
    c.setup(*h.root);
    auto r = h.Run(c.op);
    EXPECT_EQ(Data(r), c.data ? Json::parse(c.data) : Json()) << c.name;
    EXPECT_EQ(ErrorTexts(r), c.errors) << c.name;
  }
}

// The thrown std::runtime_error turns into the generic "internal system error" on its own nullable
// field. cadConfig and certificateExpiration still resolve.
TEST(GraphqlRootFields, ExceptionInOneFieldLeavesSiblingsIntact) {
  Harness h;
  h.root->query.systemInfo = [](auto&) -> Result<std::optional<SystemInfo>> { throw std::runtime_error("boom"); };
  h.root->query.csvHeaders = [](auto&) -> Result<std::optional<CsvHeadersResponse>> { throw 42; };
  auto r = h.Run("{ systemInfo { name } cadConfig { isRunning } certificateExpiration }");
  EXPECT_EQ(Data(r), Json::parse(R"({"systemInfo":null,"cadConfig":{"isRunning":true},"certificateExpiration":null})"));
  EXPECT_EQ(ErrorTexts(r), (std::vector<std::string>{"internal system error @ systemInfo"}));

  // A failure that is not even a std::exception, in a non-null field.
  auto r2 = h.Run("{ systemInfo { name } csvHeaders { headers } }");
  EXPECT_EQ(Data(r2), Json());
  EXPECT_EQ(ErrorTexts(r2).size(), 2u);
}

TEST(GraphqlRootFields, CodedErrorKeepsPathAndCode) {
  Harness h;
  // triggerSync's default answer is a coded error. Its path is the alias "t", and the code lands
  // under extensions.code.
  auto r = h.Run("mutation { t: triggerSync { success } }");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "cad integration not running");
  EXPECT_EQ(gqlengine::PathString(*r.errors[0].path), "t");
  EXPECT_EQ(r.errors[0].extensions, Json::parse(R"({"code":"NOT_RUNNING"})"));
  EXPECT_EQ(Data(r), Json());
}

// ---------------------------------------------------------------- subscriptions

TEST(GraphqlRootFields, SyncStatusEventsUntilTheQueueCloses) {
  Harness h;
  // Both events are queued and the queue is closed before the stream starts, so the two next calls
  // get them in send order without blocking.
  auto& q = *h.root->subscription.statuses;
  q.Send(kSyncStatusResponseProcessing);
  q.Send(kSyncStatusResponseSuccess);
  q.Close();
  gqlengine::Context ctx;
  auto next = h.Start("subscription { s: syncStatus }", Json::object(), ctx);
  auto e1 = next(ctx);
  auto e2 = next(ctx);
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(*e1->data, R"({"s":"PROCESSING"})");
  EXPECT_EQ(*e2->data, R"({"s":"SUCCESS"})");
  EXPECT_FALSE(next(ctx));  // closed: the end, without a final response
}

TEST(GraphqlRootFields, SubscriptionEndsWithTheRequest) {
  Harness h;
  // The context must be cancelable for the canceller thread to end the request.
  gqlengine::Context ctx = gqlengine::Context().WithCancel();
  auto next = h.Start("subscription { syncStatus }", Json::object(), ctx);
  testutil::BlockProbe waiting;  // the cancel comes while the stream waits for an event
  // The canceller waits until next is blocked on the empty queue, so the cancel is tested while
  // waiting rather than before the first read.
  std::thread canceller([&] {
    EXPECT_TRUE(waiting.WaitBlocked());
    ctx.Cancel();
  });
  waiting.Mark();
  EXPECT_FALSE(next(ctx));  // the queue stays open; the request's end ends the stream
  canceller.join();
  // Ending the request does not close the resolver's queue.
  EXPECT_FALSE(h.root->subscription.statuses->IsClosed());
}

TEST(GraphqlRootFields, SubscriptionNeedsExactlyOneStream) {
  Harness h;
  gqlengine::Context ctx;
  // @skip removes the only root field, leaving zero streams. The result is one error response with
  // no path ("-"), then the end.
  auto next = h.Start("subscription { syncStatus @skip(if: true) }", Json::object(), ctx);
  auto r = next(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(ErrorTexts(*r), (std::vector<std::string>{"must subscribe to exactly one stream @ -"}));
  EXPECT_FALSE(next(ctx));
}

// The date text fails to parse while the arguments are coerced. The single response has no data,
// and the error path runs down into the argument. cadRecordingsCalls stays 0 because the resolver
// is never reached.
TEST(GraphqlRootFields, CadRecordingsBadDateFailsTheSetup) {
  Harness h;
  gqlengine::Context ctx;
  auto next = h.Start(R"(subscription {
    cadRecordings(skip: 0, take: 25, filter: {dateFilter: {start: "yesterday"}, sortFilter: {}}) { sync { syncId } }
  })",
                      Json::object(), ctx);
  auto r = next(ctx);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->data.has_value());
  EXPECT_EQ(ErrorTexts(*r),
            (std::vector<std::string>{
                "time should be RFC3339Nano formatted string @ cadRecordings.filter.dateFilter.start"}));
  EXPECT_FALSE(next(ctx));
  EXPECT_EQ(h.root->subscription.cadRecordingsCalls.load(), 0);
}

TEST(GraphqlRootFields, CadRecordingsEventErrorsStayInTheirEvent) {
  Harness h;
  auto& q = *h.root->subscription.recordings;
  // Its sync has no lastFileUpdate, a zero time in a non-null field. The null moves up to the
  // nullable sync while cadData stays.
  auto bad = std::make_shared<CadRecordingsResponse>();
  bad->Sync = CadSync{};  // lastFileUpdate never set
  bad->CadData = CadData{{"Ann"}, 1, {}};
  auto good = std::make_shared<CadRecordingsResponse>();
  good->Sync = CadSync{7, *utils::ParseRfc3339("2026-01-27T12:36:11Z")};
  q.Send(bad);
  q.Send(good);
  // A null event pointer comes out as rec null, with no error.
  q.Send(nullptr);
  q.Close();
  gqlengine::Context ctx;
  auto next = h.Start(R"(subscription($f: CadRecordingsFilter!) {
    rec: cadRecordings(skip: 5, take: 10, filter: $f) { sync { syncId lastFileUpdate } cadData { officers } }
  })",
                      Json::parse(R"({"f": {"dateFilter": {"start": "2026-01-01 08:00:00"}, "officerNames": "Ann",
                                          "sortFilter": {"direction": "asc"}}})"),
                      ctx);
  auto e1 = next(ctx);
  auto e2 = next(ctx);
  auto e3 = next(ctx);
  ASSERT_TRUE(e1 && e2 && e3);
  EXPECT_EQ(Data(*e1), Json::parse(R"({"rec":{"sync":null,"cadData":{"officers":["Ann"]}}})"));
  EXPECT_EQ(ErrorTexts(*e1), (std::vector<std::string>{std::string(kNullMessage) + " @ rec.sync.lastFileUpdate"}));
  // The good event sets no CadData, so cadData is null without an error.
  EXPECT_EQ(Data(*e2),
            Json::parse(R"({"rec":{"sync":{"syncId":7,"lastFileUpdate":"2026-01-27T12:36:11Z"},"cadData":null}})"));
  EXPECT_TRUE(e2->errors.empty());
  EXPECT_EQ(Data(*e3), Json::parse(R"({"rec":null})"));
  EXPECT_FALSE(next(ctx));

  const auto& a = *h.root->subscription.lastArgs;
  EXPECT_EQ(a.skip, 5);
  EXPECT_EQ(a.take, 10);
  ASSERT_TRUE(a.filter.DateFilter && a.filter.SortFilter);
  EXPECT_EQ(utils::FormatRfc3339(*a.filter.DateFilter->Start), "2026-01-01T08:00:00Z");
  EXPECT_FALSE(a.filter.DateFilter->End);
  EXPECT_EQ(a.filter.OfficerNames, (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(a.filter.SortFilter->Direction, "asc");
  EXPECT_FALSE(a.filter.SortFilter->ColumnID);
}

}  // namespace
}  // namespace olvaris::graphql
