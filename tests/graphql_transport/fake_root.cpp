/*
 * Implements the query, mutation and subscription resolvers in one Impl object, which FakeRoot
 * hands out for all three. The queries mostly return fixed values. systemInfo echoes the caller's
 * token, and csvHeaders reports the counters. Each cadRecordings subscription gets a first page at
 * once and is then registered as a weak channel with its page size. Publish, which triggerSync
 * calls, builds one page per distinct size and sends it to every channel that is still alive. Hook
 * and the handler pointer feed the counters. NewHandler binds this root into a schema and builds
 * the endpoint over it.
 */
#include "tests/graphql_transport/fake_root.h"

#include <algorithm>
#include <map>

#include "internal/graphql/model/exec.h"
#include "internal/utils/timefmt.h"

namespace olvaris::graphql::transporttest {

namespace {

std::string TokenOf(const ResolverContext& ctx) {
  const std::string* t = UserTokenFrom(ctx.Ctx());
  return t ? *t : "<none>";
}

// Builds a page of `take` rows whose sync id is `n`, with TotalCount equal to `take`. For example,
// take 2 and n 3 give rows "ev-3-0" and "ev-3-1".
std::shared_ptr<CadRecordingsResponse> Page(std::int64_t take, std::int64_t n) {
  CadData data;
  data.TotalCount = take;
  data.Officers = {"Officer A", "Officer B"};
  auto rows = std::make_shared<CadEventPage>();
  for (std::int64_t i = 0; i < take; ++i) {
    CadEvent& e = rows->rows.emplace_back();
    e.Identifier = "ev-" + std::to_string(n) + "-" + std::to_string(i);
    e.EventID = i;
    e.DispatchTime = e.ClearanceTime = utils::Time::Now();
    e.Category = "Traffic";
    // Even rows go to Officer B and odd rows to Officer A, so row 0 is B.
    e.Officer = i % 2 ? "Officer A" : "Officer B";
    e.DispatchID = "D-" + std::to_string(1000 + i);
    e.MetaData = R"({"Officer":"Officer A","Unit":"7"})";
    e.CameraID = "cam-" + std::to_string(i);
  }
  data.Recordings = std::move(rows);
  auto r = std::make_shared<CadRecordingsResponse>();
  r->Sync = CadSync{};
  r->Sync->SyncID = n;
  r->Sync->LastFileUpdate = utils::Time::Now();
  r->CadData = std::move(data);
  return r;
}

}  // namespace

// Impl keeps a reference back to its FakeRoot so that csvHeaders can read Counters and triggerSync
// can call Publish.
struct FakeRoot::Impl : QueryResolver, MutationResolver, SubscriptionResolver {
  FakeRoot& root;
  explicit Impl(FakeRoot& r) : root(r) {}

  // publishMu serialises whole Publish calls. mu guards only `pages` and is held just long enough
  // to copy or change the list.
  std::mutex publishMu;
  std::mutex mu;
  // Holds weak pointers, so a channel the endpoint has dropped is not kept alive. Such entries are
  // pruned in Publish and skipped by OpenStreams.
  std::vector<std::pair<std::weak_ptr<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>, std::int64_t>> pages;
  // Counts Publish calls and serves as the sync id of every page. After two triggerSync calls, a
  // new subscription's first page carries id 2.
  std::atomic<std::int64_t> published{0};
  // Atomic because the hook lambda may run on several endpoint threads at once.
  std::atomic<std::size_t> hooks{0}, mutationHooks{0};

  // Query
  Result<std::optional<CsvHeadersResponse>> CSVHeaders(const ResolverContext&) override {
    // Returns the counters string as the single header, so a client can read them through an
    // ordinary query.
    return CsvHeadersResponse{{root.Counters()}};
  }
  Result<std::optional<CadConfigResponse>> CadConfig(const ResolverContext&) override {
    return CadConfigResponse{std::nullopt, true};
  }
  Result<std::optional<CadRecordingsWebpageIdResponse>> CadRecordingsWebpageID(const ResolverContext&) override {
    return CadRecordingsWebpageIdResponse{"page-1"};
  }
  Result<std::optional<Time>> CertificateExpiration(const ResolverContext&) override { return std::optional<Time>(); }
  Result<std::optional<bool>> Empty(const ResolverContext&) override { return std::optional<bool>(); }
  Result<bool> HasExistingConnectionInfo(const ResolverContext&) override { return false; }
  Result<std::optional<graphql::SnapshotsConfig>> SnapshotsConfig(const ResolverContext&) override {
    return graphql::SnapshotsConfig{false, ""};
  }
  Result<std::optional<graphql::SystemInfo>> SystemInfo(const ResolverContext& ctx) override {
    return graphql::SystemInfo{TokenOf(ctx)};
  }
  // The 25-row page of the benchmark.
  Result<std::optional<XmlElementsResponse>> XMLElements(const ResolverContext&) override {
    // Element 0 has no value (nullopt) and elements 1 to 24 have "0".
    XmlElementsResponse r;
    for (int i = 0; i < 25; ++i)
      r.Elements.push_back(XmlElement{std::to_string(i), "Element" + std::to_string(i),
                                      "/Root/Calls/Element" + std::to_string(i),
                                      i ? std::optional<std::string>("0") : std::nullopt});
    return r;
  }

  // Mutation
  Result<std::optional<CreateConnectionInfoResponse>> CreateConnectionInfo(
      const ResolverContext&, const graphql::CreateConnectionInfo& input) override {
    return CreateConnectionInfoResponse{input.SiteName};
  }
  Result<std::optional<SetCadConfigResponse>> SetCadConfig(const ResolverContext&, const UpdateCadConfig& c) override {
    return SetCadConfigResponse{std::nullopt, c.IsEnabled};
  }
  Result<std::optional<SetCadEnabledResponse>> SetCadEnabled(const ResolverContext&, bool enabled) override {
    return SetCadEnabledResponse{enabled};
  }
  Result<std::optional<SetSnapshotsEnabledResponse>> SetSnapshotsEnabled(const ResolverContext&,
                                                                         bool isEnabled) override {
    return SetSnapshotsEnabledResponse{isEnabled, std::nullopt};
  }
  Result<std::optional<SetSnapshotsLocationResponse>> SetSnapshotsLocation(const ResolverContext&,
                                                                           const std::string&) override {
    return SetSnapshotsLocationResponse{};
  }
  Result<std::optional<TriggerSyncResponse>> TriggerSync(const ResolverContext&) override {
    // The page is published before the mutation answers, so subscribers can get it before the
    // triggerSync response.
    root.Publish();
    return TriggerSyncResponse{true};
  }
  Result<std::optional<WriteXmlTemplateFileResponse>> WriteXMLTemplateFile(const ResolverContext&,
                                                                           const std::string&) override {
    return WriteXmlTemplateFileResponse{true};
  }

  // Subscription
  Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> CadRecordings(const ResolverContext&, std::int64_t,
                                                                           std::int64_t take,
                                                                           const CadRecordingsFilter&) override {
    // A take of -3 yields an empty page and 500 yields 100 rows.
    take = std::clamp<std::int64_t>(take, 0, 100);
    auto q = std::make_shared<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>(100);
    // The first page is queued before the channel is registered, so a concurrent Publish cannot
    // put a page ahead of it.
    q->TrySend(Page(take, published.load()));
    std::lock_guard lk(mu);
    // Registered under mu because Publish and OpenStreams walk the same list from other threads.
    pages.emplace_back(q, take);
    return q;
  }
  Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext&) override {
    // Capacity 3 holds all three statuses, and Close then ends the stream after they are read.
    auto q = std::make_shared<utils::Channel<SyncStatusResponse>>(3);
    q->TrySend(kSyncStatusResponseProcessing);
    q->TrySend(kSyncStatusResponseSuccess);
    q->TrySend(kSyncStatusResponseFail);
    q->Close();
    return q;
  }
};

// Impl keeps a reference to *this. impl_ is owned here, so that reference stays valid for Impl's
// whole life.
FakeRoot::FakeRoot() : impl_(std::make_unique<Impl>(*this)) {}
FakeRoot::~FakeRoot() = default;
MutationResolver& FakeRoot::Mutation() { return *impl_; }
QueryResolver& FakeRoot::Query() { return *impl_; }
SubscriptionResolver& FakeRoot::Subscription() { return *impl_; }

// The lambda captures `this`, so FakeRoot must outlive whatever runs the hook.
OperationHook FakeRoot::Hook() {
  return [this](const gqlengine::Operation& op, const gqlengine::Context&) {
    ++impl_->hooks;
    if (op.Kind() == gqlengine::ast::OperationType::Mutation) ++impl_->mutationHooks;
  };
}

// Like the service, which runs one query per group of equal arguments: one
// page per page size, shared by the subscriptions that asked for it, and
// built and handed out outside the lock that new subscriptions take.
void FakeRoot::Publish() {
  // Publications keep their order on every stream.
  std::lock_guard order(impl_->publishMu);
  // The sync id is taken under publishMu, so the ids grow in publish order on every stream.
  const auto n = ++impl_->published;
  // Strong pointers keep each channel alive while its page is sent after mu is released.
  std::vector<std::pair<std::shared_ptr<utils::Channel<std::shared_ptr<CadRecordingsResponse>>>, std::int64_t>> open;
  {
    std::lock_guard lk(impl_->mu);
    auto& pages = impl_->pages;
    std::erase_if(pages, [](const auto& p) { return p.first.expired(); });
    for (const auto& [q, take] : pages)
      if (auto live = q.lock()) open.emplace_back(std::move(live), take);
  }
  // One page per distinct take. Takes 25, 25 and 10 give two pages, and the two 25 subscribers get
  // the same pointer.
  std::map<std::int64_t, std::shared_ptr<CadRecordingsResponse>> byTake;
  for (const auto& [q, take] : open) {
    auto& shared = byTake[take];
    if (!shared) shared = Page(take, n);
    q->TrySend(shared);
  }
}

std::size_t FakeRoot::OpenStreams() {
  std::lock_guard lk(impl_->mu);
  std::size_t n = 0;
  // Counts the live entries without pruning, so expired ones stay in the list until the next
  // Publish.
  for (const auto& [q, take] : impl_->pages) n += q.expired() ? 0 : 1;
  return n;
}

// The result reads like "streams=2 hooks=5 mutationHooks=1", followed by sockets and operations
// once handler is set.
std::string FakeRoot::Counters() {
  std::string s = "streams=" + std::to_string(OpenStreams());
  s += " hooks=" + std::to_string(impl_->hooks.load());
  s += " mutationHooks=" + std::to_string(impl_->mutationHooks.load());
  if (handler) {
    s += " sockets=" + std::to_string(handler->OpenWebSockets());
    s += " operations=" + std::to_string(handler->RunningOperations());
  }
  return s;
}

utils::Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<FakeRoot> root, HandlerOptions options) {
  // The bind lambda captures the root as a ResolverRoot pointer, which keeps it alive as long as
  // the schema.
  std::shared_ptr<ResolverRoot> bound = std::move(root);
  auto schema = ExecutableSchema::New([bound](gqlengine::Bindings& b) { BindRootFields(b, bound); });
  // A schema error is returned as it is, and no handler is built.
  if (!schema) return schema.error();
  return CreateHandler(std::shared_ptr<const ExecutableSchema>(*schema), std::move(options));
}

}  // namespace olvaris::graphql::transporttest
