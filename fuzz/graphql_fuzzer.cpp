// One GraphQL request as a transport hands it over: the document, the
// variables as JSON text and the operation name, separated by NUL bytes. It
// goes through parsing, validation, variable coercion and execution against
// the API schema with resolvers that answer from fixed records (or fail);
// every response must be valid JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/graphql/model/exec.h"
#include "internal/graphql/model/resolvers.h"
#include "internal/graphql/model/schema.h"

namespace olvaris::graphql {
namespace {

// The parse result is dereferenced unchecked, so every literal passed here must be valid RFC 3339.
Time At(const char* text) { return *utils::ParseRfc3339(text); }

// One fixed CSV configuration serves both the CadConfig query and the SetCadConfig mutation.
CadConfig Config() {
  CadConfig c;
  c.IsEnabled = true;
  c.Path = "C:\\cad";
  c.FileName = "cad.csv";
  c.CSVDelimiter = ",";
  c.CadMappings = CadMappings{"Officer", "Id", "Category", "Start", "End", "Case"};
  c.FileFormat = "csv";
  return c;
}

// The page exercises serialization edge cases. It has an escaped quote and an invalid UTF-8 byte
// in officer names, control characters in DispatchID, and markup in Category. It also mixes UTC
// offsets and fractional seconds, and sets CaseNumber only on rows 1 and 2.
std::shared_ptr<CadRecordingsResponse> Page() {
  auto r = std::make_shared<CadRecordingsResponse>();
  r->Sync = CadSync{7, At("2026-01-27T12:00:11.042+01:00")};
  r->CadData = CadData{};
  r->CadData->Officers = {"Jane \"J\" Doe", "bad \xFF utf8"};
  r->CadData->TotalCount = 3;
  auto rows = std::make_shared<CadEventPage>();
  for (int i = 0; i < 3; ++i) {
    CadEvent& e = rows->rows.emplace_back();
    e.Identifier = "D-" + std::to_string(i);
    e.EventID = i;
    e.DispatchTime = i == 2 ? kZeroTime : At("2026-01-27T12:00:00Z");  // the last breaks Date!
    e.ClearanceTime = At("2026-01-27T13:00:00.5-05:00");
    e.Category = "Traffic <stop>";
    e.Officer = "Jane";
    e.DispatchID = "\x01\n";
    e.MetaData = R"({"a":"b"})";
    e.CameraID = "cam";
    if (i) e.CaseNumber = "C-1";
  }
  r->CadData->Recordings = std::move(rows);
  return r;
}

// Each query either answers from fixed data or takes a failing path: an error result, a thrown
// exception, or a null. Whichever fields the input selects, the executor's error and null handling
// gets exercised.
struct FuzzQuery : QueryResolver {
  Result<std::optional<CsvHeadersResponse>> CSVHeaders(const ResolverContext&) override {
    return CsvHeadersResponse{{"Officer", "Id"}};
  }
  Result<std::optional<CadConfigResponse>> CadConfig(const ResolverContext&) override {
    return CadConfigResponse{Config(), true};
  }
  Result<std::optional<CadRecordingsWebpageIdResponse>> CadRecordingsWebpageID(const ResolverContext&) override {
    return utils::Error("no page");
  }
  Result<std::optional<Time>> CertificateExpiration(const ResolverContext&) override {
    return std::optional<Time>(At("2030-01-01T00:00:00Z"));
  }
  // The exception reaches the recover hook set in Schema, which turns it into an internal-error
  // GraphQL error instead of ending the run.
  Result<std::optional<bool>> Empty(const ResolverContext&) override { throw std::logic_error("not implemented"); }
  Result<bool> HasExistingConnectionInfo(const ResolverContext&) override { return true; }
  Result<std::optional<graphql::SnapshotsConfig>> SnapshotsConfig(const ResolverContext&) override {
    return graphql::SnapshotsConfig{true, "D:\\snaps"};
  }
  Result<std::optional<graphql::SystemInfo>> SystemInfo(const ResolverContext&) override { return std::nullopt; }
  Result<std::optional<XmlElementsResponse>> XMLElements(const ResolverContext&) override {
    XmlElementsResponse r;
    // Element 0 has no value while elements 1 and 2 have "0", so both the null and the set case of
    // that field are serialized.
    for (int i = 0; i < 3; ++i)
      r.Elements.push_back(XmlElement{std::to_string(i), "e" + std::to_string(i), "a>e",
                                      i ? std::optional<std::string>("0") : std::nullopt});
    return r;
  }
};

// Mutations that take arguments echo them back, so fuzzed strings from the request flow into the
// response JSON.
struct FuzzMutation : MutationResolver {
  Result<std::optional<CreateConnectionInfoResponse>> CreateConnectionInfo(
      const ResolverContext&, const graphql::CreateConnectionInfo& in) override {
    return CreateConnectionInfoResponse{in.SiteName};
  }
  Result<std::optional<bool>> Empty(const ResolverContext&) override { throw std::logic_error("not implemented"); }
  Result<std::optional<SetCadConfigResponse>> SetCadConfig(const ResolverContext&, const UpdateCadConfig&) override {
    return SetCadConfigResponse{Config(), false};
  }
  Result<std::optional<SetCadEnabledResponse>> SetCadEnabled(const ResolverContext&, bool enabled) override {
    return SetCadEnabledResponse{enabled};
  }
  Result<std::optional<SetSnapshotsEnabledResponse>> SetSnapshotsEnabled(const ResolverContext&, bool on) override {
    return SetSnapshotsEnabledResponse{on, std::nullopt};
  }
  Result<std::optional<SetSnapshotsLocationResponse>> SetSnapshotsLocation(const ResolverContext&,
                                                                           const std::string& path) override {
    return SetSnapshotsLocationResponse{path, std::nullopt};
  }
  Result<std::optional<TriggerSyncResponse>> TriggerSync(const ResolverContext&) override { return std::nullopt; }
  Result<std::optional<WriteXmlTemplateFileResponse>> WriteXMLTemplateFile(const ResolverContext&,
                                                                           const std::string&) override {
    return WriteXmlTemplateFileResponse{true};
  }
};

// Each subscription returns a channel that already holds its events and is closed. CadRecordings
// queues a full page and then a null pointer, so both a real and a null event are resolved.
struct FuzzSubscription : SubscriptionResolver {
  Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> CadRecordings(const ResolverContext&, std::int64_t,
                                                                           std::int64_t,
                                                                           const CadRecordingsFilter&) override {
    auto q = std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(4);
    q->Send(Page());
    q->Send(nullptr);
    q->Close();
    return q;
  }
  Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext&) override {
    auto q = std::make_shared<utils::Channel<SyncStatusResponse>>(4);
    q->Send(kSyncStatusResponseSuccess);
    q->Close();
    return q;
  }
};

// Root owns one instance of each resolver and hands out references. Schema keeps it alive through
// the shared_ptr captured by the bind lambda.
struct Root : ResolverRoot {
  FuzzQuery query;
  FuzzMutation mutation;
  FuzzSubscription subscription;
  MutationResolver& Mutation() override { return mutation; }
  QueryResolver& Query() override { return query; }
  SubscriptionResolver& Subscription() override { return subscription; }
};

// The function-local static builds the schema once per process, so binding and logger setup are
// paid on the first input only. If binding fails, the process aborts before any input is tried.
ExecutableSchema& Schema() {
  static auto es = [] {
    fuzz::QuietLogs();
    auto root = std::make_shared<Root>();
    gqlengine::ExecutorOptions opts;
    opts.recover = [](std::exception_ptr) { return gqlengine::GqlError(gqlengine::kInternalError); };
    opts.maxFields = 20000;  // keeps each run short; the limit itself is under test too
    auto r = ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); }, nullptr,
                                   gqlengine::EngineOptions{.cacheSize = 0}, opts);
    fuzz::Check(r.ok(), "the API schema binds");
    return *r;
  }();
  return *es;
}

// This is the one invariant checked on every response: whatever the input, errors and data
// together must serialize to text the JSON reader accepts.
void CheckJson(const gqlengine::Response& r) {
  const std::string text = r.ToJson();
  fuzz::Check(utils::json::Json::accept(text), "the response is valid JSON");
}

}  // namespace
}  // namespace olvaris::graphql

using namespace olvaris;

// The input is split at its first two NUL bytes, and missing parts become empty. For example,
// "{a}\0{}" gives query {a}, variables {} and an empty operation name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Each call returns the text up to the next NUL and moves past it. Once no NUL remains, the call
  // returns the rest, and later calls return empty views.
  auto cut = [&in] {
    auto p = in.find('\0');
    std::string_view part = in.substr(0, p);
    in = p == std::string_view::npos ? std::string_view() : in.substr(p + 1);
    return part;
  };
  gqlengine::Request req;
  req.query = std::string(cut());
  auto vars = utils::json::Parse(cut());
  // Variables that fail to parse become a null Json rather than ending the run, so coercion is
  // also tried with null variables.
  req.variables = vars.ok() ? *vars : utils::json::Json();
  req.operationName = std::string(cut());

  auto& es = graphql::Schema();
  auto p = es.Engine().Prepare(req);
  // No operation means preparation refused the request, and the errors it collected must still
  // serialize as valid JSON on their own.
  if (!p.operation) {
    gqlengine::Response r;
    r.errors = std::move(p.errors);
    graphql::CheckJson(r);
    return 0;
  }
  gqlengine::Context ctx;
  auto producer = es.Exec(graphql::WithOperationContext(ctx, p.operation));
  // At most four responses are drawn, which covers the two events CadRecordings queues. A null
  // response ends the loop early.
  for (int i = 0; i < 4; ++i) {
    auto r = producer(ctx);
    if (!r) break;
    graphql::CheckJson(*r);
  }
  return 0;
}
