// Parse, validate, execute and serialise a page of 25 CAD recordings and the
// full introspection query, through the same engine the service uses.
// node/bench.mjs runs the same operations with the reference JavaScript
// implementation; run_bench.sh runs both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "internal/graphql/model/convert.h"
#include "internal/graphql/model/exec.h"
#include "internal/graphql/model/schema.h"
#include "internal/testutil/testutil.h"

namespace {

using namespace olvaris;
using graphql::Json;

// Paths are resolved under OLVARIS_SOURCE_DIR, so the binary reads its inputs from the source tree
// wherever it is started.
std::string ReadFile(const std::string& rel) { return testutil::ReadFile(std::string(OLVARIS_SOURCE_DIR) + "/" + rel); }

// Builds a fixed time of day whose minute must be 0 to 59, hence the % 60 at the call sites.
// Minute 5 is zero-padded to "12:05:11.042" with the fixed +01:00 offset.
graphql::Time At(int minute) {
  return *utils::ParseRfc3339("2026-01-27T12:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
                              ":11.042+01:00");
}

// Rows whose index is a multiple of 3 get no end time, and even rows get no case number, so both
// null and set values are serialised. Times wrap through % 60, so row 24 clears at minute 44.
std::shared_ptr<graphql::CadRecordingsResponse> Page() {
  auto r = std::make_shared<graphql::CadRecordingsResponse>();
  r->Sync = graphql::CadSync{42, At(1)};
  r->CadData = graphql::CadData{};
  for (int i = 0; i < 10; ++i) r->CadData->Officers.push_back("Officer " + std::to_string(i));
  r->CadData->TotalCount = 1234;
  auto rows = std::make_shared<graphql::CadEventPage>();
  for (int i = 0; i < 25; ++i) {
    graphql::CadEvent& e = rows->rows.emplace_back();
    e.Identifier = std::to_string(1000 + i) + "-" + std::to_string(5000 + i) + "-Traffic stop";
    e.EventID = 5000 + i;
    e.DispatchTime = At(i % 60);
    e.ClearanceTime = At((i + 20) % 60);
    e.EventStartTime = At(i % 60);
    if (i % 3) e.EventEndTime = At((i + 10) % 60);
    e.Category = "Traffic stop";
    e.Officer = "Officer " + std::to_string(i % 10);
    e.DispatchID = "D-" + std::to_string(777000 + i);
    e.CategorizedAt = At(2);
    e.MetaData =
        R"({"Officer":"Officer )" + std::to_string(i % 10) + R"(","DispatchId":"D-)" + std::to_string(777000 + i) +
        R"(","Category":"Traffic stop","DispatchTime":"2026-01-27T12:00:11+01:00","ClearanceTime":"2026-01-27T12:20:11+01:00","CaseNumber":"C-2026-0001"})";
    e.CameraID = "5f2c8e1a-3b4d-4c6e-8f90-" + std::to_string(100000000000LL + i);
    if (i % 2) e.CaseNumber = "C-2026-" + std::to_string(i);
  }
  r->CadData->Recordings = std::move(rows);
  return r;
}

// Every call builds and validates a new schema with the extension file added, and throws on
// failure. The page is a function-local static, built on the first call and shared by every schema
// afterwards.
std::shared_ptr<graphql::ExecutableSchema> Schema(std::size_t cacheSize, bool parallel) {
  auto sources = graphql::SchemaSources();
  sources.push_back({"bench_extension.graphql", ReadFile("bench/gql/bench_extension.graphql")});
  auto schema = graphql::BuildSchema(sources);
  if (!schema.ok()) throw std::runtime_error(schema.error().message());
  static auto page = Page();
  auto roots = [](gqlengine::Bindings& b) {
    // Every root field except cadRecordingsPage resolves to null.
    auto nothing = [](gqlengine::FieldContext&) { return gqlengine::Resolved::Null(); };
    gqlengine::ObjectBinder<void> q(b, "Query");
    for (const char* f : {"empty", "cadConfig", "csvHeaders", "xmlElements", "cadRecordingsWebpageId", "systemInfo",
                          "hasExistingConnectionInfo", "certificateExpiration", "snapshotsConfig"})
      q.Resolve(f, nothing);
    // Returns the same shared response on every call, so execution never rebuilds the 25 rows.
    q.Resolve("cadRecordingsPage", [](gqlengine::FieldContext&) { return page; });
    gqlengine::ObjectBinder<void> m(b, "Mutation");
    for (const char* f : {"empty", "setCadConfig", "setCadEnabled", "triggerSync", "writeXmlTemplateFile",
                          "createConnectionInfo", "setSnapshotsLocation", "setSnapshotsEnabled"})
      m.Resolve(f, nothing);
    gqlengine::ObjectBinder<void> s(b, "Subscription");
    for (const char* f : {"syncStatus", "cadRecordings"}) s.Resolve(f, nothing);
  };
  gqlengine::EngineOptions eo;
  eo.cacheSize = cacheSize;
  gqlengine::ExecutorOptions xo;
  xo.parallel = parallel;
  auto es = graphql::ExecutableSchema::New(roots, *schema, eo, xo);
  if (!es.ok()) throw std::runtime_error(es.error().message());
  return *es;
}

// Bench builds this once before its loop, so parsing the variables is never timed.
gqlengine::Request PageRequest() {
  Json vars = Json::parse(R"({"skip":0,"take":25,"filter":{"dateFilter":{"start":null,"end":null},
    "officerNames":["Officer 1"],"freeTextSearch":null,"sortFilter":{"direction":"desc","columnId":"dispatchTime"}}})");
  return {ReadFile("bench/gql/page.graphql"), "", vars};
}

gqlengine::Request IntrospectionRequest() { return {ReadFile("bench/gql/introspection.graphql"), "", nullptr}; }

// Prepare parses and validates, or takes the document from the cache when cacheSize is above 0.
// Without an operation, the first error ends the case. Executing, running the producer with a new
// context and serialising to JSON are all part of each iteration.
void RunOnce(graphql::ExecutableSchema& es, const gqlengine::Request& req, benchmark::State& state) {
  auto p = es.Engine().Prepare(req);
  if (!p.operation) {
    state.SkipWithError(p.errors.at(0).message.c_str());
    return;
  }
  auto producer = es.Exec(graphql::WithOperationContext(gqlengine::Context(), p.operation));
  auto r = producer(gqlengine::Context());
  std::string out = r->ToJson();
  // Errors are checked after serialising, so the failing iteration has already done the full work.
  // DoNotOptimize keeps the unused JSON string from being optimised away.
  if (!r->errors.empty()) state.SkipWithError(r->errors[0].message.c_str());
  benchmark::DoNotOptimize(out);
}

void Bench(benchmark::State& state, gqlengine::Request (*request)(), std::size_t cache, bool parallel) {
  // Building the schema and reading the request happen outside the timed loop; only RunOnce is
  // measured.
  auto es = Schema(cache, parallel);
  auto req = request();
  for (auto _ : state) RunOnce(*es, req, state);
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Each query twice: as the service runs it (the default executor) and with
// every field completed in the calling thread; run_bench.sh interleaves the
// runs so that both sides see the same load on the machine.
// Full: every iteration parses and validates anew (no operation cache).
// Cached: as the service runs, the parsed and validated document comes from the cache.
void BM_PageFull(benchmark::State& s) { Bench(s, PageRequest, 0, true); }
void BM_PageFullSerial(benchmark::State& s) { Bench(s, PageRequest, 0, false); }
void BM_PageCached(benchmark::State& s) { Bench(s, PageRequest, 1000, true); }
void BM_PageCachedSerial(benchmark::State& s) { Bench(s, PageRequest, 1000, false); }
void BM_IntrospectionFull(benchmark::State& s) { Bench(s, IntrospectionRequest, 0, true); }
void BM_IntrospectionFullSerial(benchmark::State& s) { Bench(s, IntrospectionRequest, 0, false); }
void BM_IntrospectionCached(benchmark::State& s) { Bench(s, IntrospectionRequest, 1000, true); }
void BM_IntrospectionCachedSerial(benchmark::State& s) { Bench(s, IntrospectionRequest, 1000, false); }

// Wall time, and rates by it: work on the pool's threads is not the caller's CPU time.
BENCHMARK(BM_PageFull)->UseRealTime();
BENCHMARK(BM_PageFullSerial)->UseRealTime();
BENCHMARK(BM_PageCached)->UseRealTime();
BENCHMARK(BM_PageCachedSerial)->UseRealTime();
BENCHMARK(BM_IntrospectionFull)->UseRealTime();
BENCHMARK(BM_IntrospectionFullSerial)->UseRealTime();
BENCHMARK(BM_IntrospectionCached)->UseRealTime();
BENCHMARK(BM_IntrospectionCachedSerial)->UseRealTime();

// The answers of the benchmarked operations, one a line, for comparing builds.
int PrintAnswers() {
  // 2 requests × 2 cache sizes × 2 executors give 8 schemas, with two answers each, printed in
  // fixed loop order: 16 lines.
  for (auto request : {PageRequest, IntrospectionRequest})
    for (std::size_t cache : {std::size_t(0), std::size_t(1000)})
      for (bool parallel : {true, false}) {
        auto es = Schema(cache, parallel);
        auto req = request();
        for (int i = 0; i < 2; ++i) {  // the second from the cache, where there is one
          auto p = es->Engine().Prepare(req);
          if (!p.operation) {
            std::fprintf(stderr, "%s\n", p.errors.at(0).message.c_str());
            return 1;
          }
          auto r = es->Exec(graphql::WithOperationContext(gqlengine::Context(), p.operation))(gqlengine::Context());
          std::printf("%s\n", r->ToJson().c_str());
        }
      }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --answers must be the first argument, and it bypasses the benchmark library entirely.
  if (argc > 1 && std::string_view(argv[1]) == "--answers") return PrintAnswers();
  benchmark::Initialize(&argc, argv);
  // Unknown flags left after Initialize end the run with status 1 and are not ignored.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
