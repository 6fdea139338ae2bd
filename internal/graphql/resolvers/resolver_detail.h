#pragma once
// The resolver classes behind Resolver and the building blocks they share;
// open for the package's tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/graphql/resolvers/recordings_queries.h"
#include "internal/graphql/resolvers/resolver.h"

namespace olvaris::graphql::detail {

class MutationResolverImpl final : public MutationResolver {
 public:
  explicit MutationResolverImpl(Resolver& r) : r_(r) {}
  Result<std::optional<CreateConnectionInfoResponse>> CreateConnectionInfo(
      const ResolverContext& ctx, const graphql::CreateConnectionInfo& input) override;
  Result<std::optional<bool>> Empty(const ResolverContext& ctx) override;
  Result<std::optional<SetCadConfigResponse>> SetCadConfig(const ResolverContext& ctx,
                                                           const UpdateCadConfig& config) override;
  Result<std::optional<SetCadEnabledResponse>> SetCadEnabled(const ResolverContext& ctx, bool enabled) override;
  Result<std::optional<SetSnapshotsEnabledResponse>> SetSnapshotsEnabled(const ResolverContext& ctx,
                                                                         bool isEnabled) override;
  Result<std::optional<SetSnapshotsLocationResponse>> SetSnapshotsLocation(const ResolverContext& ctx,
                                                                           const std::string& path) override;
  Result<std::optional<TriggerSyncResponse>> TriggerSync(const ResolverContext& ctx) override;
  Result<std::optional<WriteXmlTemplateFileResponse>> WriteXMLTemplateFile(const ResolverContext& ctx,
                                                                           const std::string& content) override;

 private:
  Resolver& r_;
};

class QueryResolverImpl final : public QueryResolver {
 public:
  explicit QueryResolverImpl(Resolver& r) : r_(r) {}
  Result<std::optional<CsvHeadersResponse>> CSVHeaders(const ResolverContext& ctx) override;
  Result<std::optional<CadConfigResponse>> CadConfig(const ResolverContext& ctx) override;
  Result<std::optional<CadRecordingsWebpageIdResponse>> CadRecordingsWebpageID(const ResolverContext& ctx) override;
  Result<std::optional<Time>> CertificateExpiration(const ResolverContext& ctx) override;
  Result<std::optional<bool>> Empty(const ResolverContext& ctx) override;
  Result<bool> HasExistingConnectionInfo(const ResolverContext& ctx) override;
  Result<std::optional<graphql::SnapshotsConfig>> SnapshotsConfig(const ResolverContext& ctx) override;
  Result<std::optional<graphql::SystemInfo>> SystemInfo(const ResolverContext& ctx) override;
  Result<std::optional<XmlElementsResponse>> XMLElements(const ResolverContext& ctx) override;

 private:
  Resolver& r_;
};

// The subscriptions' live side (subscriptions.cpp): registrations on the
// sync agent and a small fixed pool, never a thread per subscription.
class LiveStreams;

class SubscriptionResolverImpl final : public SubscriptionResolver {
 public:
  explicit SubscriptionResolverImpl(Resolver& r);
  ~SubscriptionResolverImpl() override;
  Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> CadRecordings(const ResolverContext& ctx,
                                                                           std::int64_t skip, std::int64_t take,
                                                                           const CadRecordingsFilter& filter) override;
  Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext& ctx) override;

 private:
  RecordingsQueries recordings_;  // shared by the cadRecordings subscriptions
  // Last: it ends every open subscription and joins its pool first.
  std::unique_ptr<LiveStreams> live_;
};

// ---------------------------------------------------------------- coded errors

// The coded error at the field's path.
gqlengine::GqlError Coded(const ResolverContext& ctx, std::string_view code, std::string message);
// The text a coded error has when attached to a log line: "input: <path> <message>".
std::string LogText(const gqlengine::GqlError& e);
// Logs the coded error at error level (message as the log message) and
// returns it.
gqlengine::GqlError LoggedCoded(const ResolverContext& ctx, std::string_view code, std::string message);

// ---------------------------------------------------------------- configuration records

graphql::CadConfig ToCadConfig(const cad::ConfigCad& c);
cad::ConfigCad FromUpdateCadConfig(const UpdateCadConfig& u);

// ---------------------------------------------------------------- validation

struct CheckOptions {
  std::chrono::milliseconds timeout{5000};
  tasks::TaskGroup* tasks = nullptr;  // runs the bounded looks; never null
};

// Each adds at most one finding to the response (and logs it); the number of
// findings added is returned so that a caller looks only at its own.
int validateConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o);
int validateCSVConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o);
// True when the folder can be opened; otherwise one finding was added.
bool isValidPathConfig(const ResolverContext& ctx, const cad::ConfigCad& config, const CheckOptions& o);

// Runs fn on a task of `tasks` and gives its answer, or nullopt when it took
// longer than the time limit. A call that cannot be interrupted (a hung
// network mount) then keeps its task until it returns; the group's owner
// waits for it when it goes.
template <class T>
std::optional<T> RunWithTimeout(tasks::TaskGroup& tasks, std::function<T()> fn, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  tasks.Go([shared, fn = std::move(fn)](std::stop_token) {
    T v = fn();
    std::lock_guard lk(shared->mu);
    shared->value = std::move(v);
    shared->cv.notify_all();
  });
  std::unique_lock lk(shared->mu);
  shared->cv.wait_for(lk, limit, [&] { return shared->value.has_value(); });
  return shared->value;
}

// ---------------------------------------------------------------- XML template

// The elements of a template: ids "Name-n" counting every start tag, paths
// of local names, repeated paths listed once. Document type declarations and
// entities are refused; a declared encoding other than UTF-8 is an error.
utils::Result<std::vector<XmlElement>> ReadXmlElements(std::string_view content);
std::string getElementPath(const std::vector<std::string>& enclosingNames);

// ---------------------------------------------------------------- connection file

// The connection file text: two-blank indent, fields in record order, <, >
// and & escaped, no final line break.
std::string ConnectionFileText(const connectionfile::ConnectionInfo& info);
// The not-after time of the first certificate of the first entry.
utils::Result<Time> CertificateNotAfter(const connectionfile::ConnectionInfo& info);

// ---------------------------------------------------------------- subscriptions

// The recordings query's parameters; an error for a page the database must
// not be asked for (negative skip or take, take above kMaxRecordingsPage, a
// filter text holding NUL).
utils::Result<sqlc::GetCadRecordingsParams> RecordingsParams(std::int64_t skip, std::int64_t take,
                                                             const CadRecordingsFilter& filter);
sqlc::GetNumberOfCadRecordingsParams CountParams(const sqlc::GetCadRecordingsParams& p);
CadEvent ToCadEvent(const sqlc::GetCadRecordingsRow& row);

}  // namespace olvaris::graphql::detail
