/*
 * Test doubles for the three root resolvers, wired into the real executable schema by Harness.
 * FakeQuery answers each query field through a public function member that a test can reassign.
 * FakeMutation appends "name:argument" to a mutex-guarded list, keeps the last input and config,
 * and measures how many of its calls overlap. FakeSubscription hands out two shared channels that
 * tests push events into. FakeRoot owns all three and counts resolver lookups. Each Harness binds
 * the root fields to one shared FakeRoot on a worker pool shared process-wide, and turns query
 * text into responses; ErrorTexts and Data make responses easy to compare.
 */
#pragma once
// Fake resolvers for the root-field tests: every method answers through a
// replaceable function and counts its calls; the harness runs operations
// through the executable schema as a transport would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/graphql/model/arguments.h"
#include "internal/graphql/model/exec.h"
#include "internal/graphql/model/resolvers.h"
#include "internal/graphql/model/schema.h"

namespace olvaris::graphql::testing {

using Json = utils::json::Json;
// The shape of each FakeQuery answer: a Result of the field's model type computed from the
// resolver context. Reassigning the member changes what later operations get.
template <class T>
using Fn = std::function<Result<T>(const ResolverContext&)>;

struct FakeQuery : QueryResolver {
  // The defaults give each query field a fixed non-null answer; the exceptions are
  // certificateExpiration, which answers the null case, and empty, which throws.
  Fn<std::optional<CsvHeadersResponse>> csvHeaders = [](auto&) { return CsvHeadersResponse{{"Officer", "Id"}}; };
  Fn<std::optional<CadConfigResponse>> cadConfig = [](auto&) { return CadConfigResponse{std::nullopt, true}; };
  Fn<std::optional<CadRecordingsWebpageIdResponse>> webpageId = [](auto&) {
    return CadRecordingsWebpageIdResponse{"page-7"};
  };
  Fn<std::optional<Time>> certificateExpiration = [](auto&) { return std::optional<Time>(); };
  // Throws instead of returning a Result, so a test that selects this field exercises a resolver
  // that raises an exception.
  Fn<std::optional<bool>> empty = [](auto&) -> Result<std::optional<bool>> {
    throw std::logic_error("not implemented: Empty - empty");
  };
  // A plain bool rather than an optional, matching HasExistingConnectionInfo's non-optional return
  // type.
  Fn<bool> hasExisting = [](auto&) { return true; };
  Fn<std::optional<graphql::SnapshotsConfig>> snapshotsConfig = [](auto&) {
    return graphql::SnapshotsConfig{true, "D:\\snaps"};
  };
  Fn<std::optional<graphql::SystemInfo>> systemInfo = [](auto&) { return graphql::SystemInfo{"site-1"}; };
  Fn<std::optional<XmlElementsResponse>> xmlElements = [](auto&) { return XmlElementsResponse{}; };

  // Each override passes the context unchanged to its member function, so a replacement lambda
  // sees exactly what the executor passed.
  Result<std::optional<CsvHeadersResponse>> CSVHeaders(const ResolverContext& c) override { return csvHeaders(c); }
  Result<std::optional<CadConfigResponse>> CadConfig(const ResolverContext& c) override { return cadConfig(c); }
  Result<std::optional<CadRecordingsWebpageIdResponse>> CadRecordingsWebpageID(const ResolverContext& c) override {
    return webpageId(c);
  }
  Result<std::optional<Time>> CertificateExpiration(const ResolverContext& c) override {
    return certificateExpiration(c);
  }
  Result<std::optional<bool>> Empty(const ResolverContext& c) override { return empty(c); }
  Result<bool> HasExistingConnectionInfo(const ResolverContext& c) override { return hasExisting(c); }
  Result<std::optional<graphql::SnapshotsConfig>> SnapshotsConfig(const ResolverContext& c) override {
    return snapshotsConfig(c);
  }
  Result<std::optional<graphql::SystemInfo>> SystemInfo(const ResolverContext& c) override { return systemInfo(c); }
  Result<std::optional<XmlElementsResponse>> XMLElements(const ResolverContext& c) override { return xmlElements(c); }
};

struct FakeMutation : MutationResolver {
  // Guards only `calls`, the one container that concurrently running mutation resolvers append to.
  std::mutex mu;
  std::vector<std::string> calls;  // "name:argument" in call order
  // inFlight counts calls between Enter and Leave; maxInFlight keeps the highest count seen. A
  // value of 1 after a multi-field mutation means its fields ran one at a time.
  std::atomic<int> inFlight{0}, maxInFlight{0};
  std::optional<graphql::CreateConnectionInfo> lastInput;
  std::optional<UpdateCadConfig> lastConfig;
  // Answers of the snapshot mutations; null answers are the null case.
  std::optional<SetSnapshotsLocationResponse> location = SetSnapshotsLocationResponse{};
  // When set, runs inside SetSnapshotsLocation while that call is still counted in flight, so a
  // test can block there or start other work to watch for overlap.
  std::function<void()> duringLocation;

  // Raises maxInFlight without a lock: compare_exchange_weak reloads `seen` on failure, so the
  // loop ends once the stored maximum is at least `now`. For example, a second concurrent call
  // gets now=2, finds seen=1 and stores 2; a later call with now=1 finds seen=2 and writes
  // nothing.
  void Enter(std::string call) {
    int now = ++inFlight;
    int seen = maxInFlight.load();
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard lk(mu);
    calls.push_back(std::move(call));
  }
  // Each resolver calls Leave before it returns, so inFlight is back to 0 between calls. Empty
  // throws without entering and never touches the count.
  void Leave() { --inFlight; }

  Result<std::optional<CreateConnectionInfoResponse>> CreateConnectionInfo(
      const ResolverContext&, const graphql::CreateConnectionInfo& input) override {
    Enter("createConnectionInfo:" + input.SiteName);
    lastInput = input;
    Leave();
    // The payload contains the site name so a test can confirm the input arrived: siteName "North"
    // yields {"site":"North"}.
    return CreateConnectionInfoResponse{"{\"site\":\"" + input.SiteName + "\"}"};
  }
  Result<std::optional<bool>> Empty(const ResolverContext&) override {
    throw std::logic_error("not implemented: Empty - empty");
  }
  Result<std::optional<SetCadConfigResponse>> SetCadConfig(const ResolverContext&,
                                                           const UpdateCadConfig& config) override {
    Enter("setCadConfig:" + config.Path);
    lastConfig = config;
    Leave();
    // Echoes the requested IsEnabled with no error part.
    return SetCadConfigResponse{std::nullopt, config.IsEnabled};
  }
  Result<std::optional<SetCadEnabledResponse>> SetCadEnabled(const ResolverContext&, bool enabled) override {
    Enter(std::string("setCadEnabled:") + (enabled ? "true" : "false"));
    Leave();
    return SetCadEnabledResponse{enabled};
  }
  Result<std::optional<SetSnapshotsEnabledResponse>> SetSnapshotsEnabled(const ResolverContext&,
                                                                         bool isEnabled) override {
    Enter(std::string("setSnapshotsEnabled:") + (isEnabled ? "true" : "false"));
    Leave();
    return SetSnapshotsEnabledResponse{isEnabled, std::nullopt};
  }
  Result<std::optional<SetSnapshotsLocationResponse>> SetSnapshotsLocation(const ResolverContext&,
                                                                           const std::string& path) override {
    Enter("setSnapshotsLocation:" + path);
    if (duringLocation) duringLocation();
    Leave();
    // Returns whatever the test stored: an empty response object by default, or the null case if
    // the test sets std::nullopt.
    return location;
  }
  Result<std::optional<TriggerSyncResponse>> TriggerSync(const ResolverContext& c) override {
    Enter("triggerSync:");
    Leave();
    // Records the call first, then always fails with code NOT_RUNNING. Every triggerSync therefore
    // exercises the error path while still appearing in `calls`.
    return CodedError(c, "NOT_RUNNING", "cad integration not running");
  }
  Result<std::optional<WriteXmlTemplateFileResponse>> WriteXMLTemplateFile(const ResolverContext&,
                                                                           const std::string& content) override {
    Enter("writeXmlTemplateFile:" + content);
    Leave();
    return WriteXmlTemplateFileResponse{true};
  }
};

struct FakeSubscription : SubscriptionResolver {
  // Every CadRecordings call returns this same queue, and every SyncStatus call returns
  // `statuses`. A test feeds subscriptions by pushing into these members; each channel is
  // constructed with 10.
  EventQueue<std::shared_ptr<CadRecordingsResponse>> recordings =
      std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(10);
  EventQueue<SyncStatusResponse> statuses = std::make_shared<utils::Channel<SyncStatusResponse>>(10);
  std::atomic<int> cadRecordingsCalls{0};
  std::optional<CadRecordingsArgs> lastArgs;

  // Counts calls and keeps the last skip, take and filter, so tests can check how the
  // subscription's arguments were coerced.
  Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> CadRecordings(const ResolverContext&, std::int64_t skip,
                                                                           std::int64_t take,
                                                                           const CadRecordingsFilter& filter) override {
    ++cadRecordingsCalls;
    lastArgs = CadRecordingsArgs{skip, take, filter};
    return recordings;
  }
  Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext&) override { return statuses; }
};

// `asked` grows on every resolver lookup, whichever of the three is asked for.
struct FakeRoot : ResolverRoot {
  FakeQuery query;
  FakeMutation mutation;
  FakeSubscription subscription;
  std::atomic<int> asked{0};
  MutationResolver& Mutation() override {
    ++asked;
    return mutation;
  }
  QueryResolver& Query() override {
    ++asked;
    return query;
  }
  SubscriptionResolver& Subscription() override {
    ++asked;
    return subscription;
  }
};

// Runs operations against the API schema bound to a fake root.
class Harness {
 public:
  // The pool is a function-local static: it is built by the first Harness and shared by every
  // later one. The binding lambda captures the root's shared_ptr, which keeps the fake alive as
  // long as the bindings. If the schema fails to build, the failure is recorded and `es` stays
  // null.
  Harness() : root(std::make_shared<FakeRoot>()) {
    static gqlengine::WorkerPool pool(4);
    gqlengine::ExecutorOptions opts;
    opts.pool = &pool;
    auto r = ExecutableSchema::New([root = root](gqlengine::Bindings& b) { BindRootFields(b, root); }, ProcessSchema(),
                                   {}, opts);
    if (!r.ok())
      ADD_FAILURE() << r.error().message();
    else
      es = *r;
  }

  // Prepare parses and validates the operation. On refusal it records the first error (or "?") and
  // returns a producer that never yields a response; otherwise the prepared operation is attached
  // to `ctx` before Exec.
  ResponseProducer Start(const std::string& query, Json variables = Json::object(),
                         gqlengine::Context ctx = gqlengine::Context()) {
    auto p = es->Engine().Prepare({query, "", std::move(variables)});
    if (!p.operation) {
      std::string msg = p.errors.empty() ? "?" : p.errors.front().message;
      ADD_FAILURE() << "operation refused: " << msg;
      return [](const gqlengine::Context&) { return std::optional<gqlengine::Response>(); };
    }
    return es->Exec(WithOperationContext(ctx, p.operation));
  }

  // Calls the producer twice: the first call must yield a response and the second must yield
  // nothing. An operation is accepted only if it gives exactly one response.
  gqlengine::Response Run(const std::string& query, Json variables = Json::object()) {
    gqlengine::Context ctx;
    auto producer = Start(query, std::move(variables), ctx);
    auto r = producer(ctx);
    if (!r) {
      ADD_FAILURE() << "no response";
      return {};
    }
    EXPECT_FALSE(producer(ctx)) << "a second response";
    return *r;
  }

  std::shared_ptr<FakeRoot> root;
  std::shared_ptr<ExecutableSchema> es;
};

// "message @ a.b[1].c" for each error, in order.
inline std::vector<std::string> ErrorTexts(const gqlengine::Response& r) {
  std::vector<std::string> out;
  // "-" replaces the path for errors that have none.
  for (const auto& e : r.errors) out.push_back(e.message + " @ " + (e.path ? gqlengine::PathString(*e.path) : "-"));
  return out;
}

inline Json Data(const gqlengine::Response& r) {
  // The text "<absent>" distinguishes missing data from a JSON null.
  if (!r.data) return Json("<absent>");
  return Json::parse(*r.data);
}

}  // namespace olvaris::graphql::testing
