#pragma once
// The resolver interfaces: every root field of Query, Mutation and
// Subscription is answered by one method; everything below a root is read
// from the model records. Each method gets the field being resolved, whose
// Ctx() is the request context (cancellation, user token) and through which
// further errors can be added while the field goes on. An empty optional or
// reference in a result becomes null. The field lives only for the call: a
// worker that outlasts it (a subscription's) keeps a copy of ctx.Ctx().
#include <memory>
#include <optional>

#include "internal/gqlengine/executor.h"
#include "internal/graphql/model/models.h"
#include "internal/graphql/model/result.h"
#include "internal/utils/channel.h"

namespace olvaris::graphql {

using ResolverContext = gqlengine::FieldContext;

// A subscription's events. The resolver owns the queue and closes it to end
// the stream; the executor only receives from it. Shared by the two, since
// either may let go of it first.
template <class T>
using EventQueue = std::shared_ptr<utils::Channel<T>>;

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual Result<std::optional<CreateConnectionInfoResponse>> CreateConnectionInfo(
      const ResolverContext& ctx, const graphql::CreateConnectionInfo& input) = 0;
  virtual Result<std::optional<bool>> Empty(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<SetCadConfigResponse>> SetCadConfig(const ResolverContext& ctx,
                                                                   const UpdateCadConfig& config) = 0;
  virtual Result<std::optional<SetCadEnabledResponse>> SetCadEnabled(const ResolverContext& ctx, bool enabled) = 0;
  virtual Result<std::optional<SetSnapshotsEnabledResponse>> SetSnapshotsEnabled(const ResolverContext& ctx,
                                                                                 bool isEnabled) = 0;
  virtual Result<std::optional<SetSnapshotsLocationResponse>> SetSnapshotsLocation(const ResolverContext& ctx,
                                                                                   const std::string& path) = 0;
  virtual Result<std::optional<TriggerSyncResponse>> TriggerSync(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<WriteXmlTemplateFileResponse>> WriteXMLTemplateFile(const ResolverContext& ctx,
                                                                                   const std::string& content) = 0;
};

// Query root fields of one operation run concurrently: implementations must
// tolerate concurrent calls.
class QueryResolver {
 public:
  virtual ~QueryResolver() = default;
  virtual Result<std::optional<CsvHeadersResponse>> CSVHeaders(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<CadConfigResponse>> CadConfig(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<CadRecordingsWebpageIdResponse>> CadRecordingsWebpageID(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<Time>> CertificateExpiration(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<bool>> Empty(const ResolverContext& ctx) = 0;
  virtual Result<bool> HasExistingConnectionInfo(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<graphql::SnapshotsConfig>> SnapshotsConfig(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<graphql::SystemInfo>> SystemInfo(const ResolverContext& ctx) = 0;
  virtual Result<std::optional<XmlElementsResponse>> XMLElements(const ResolverContext& ctx) = 0;
};

class SubscriptionResolver {
 public:
  virtual ~SubscriptionResolver() = default;
  // Each event is shared: the subscriptions with equal arguments get the same
  // one, and the executor writes an event shared by several operations once.
  virtual Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> CadRecordings(
      const ResolverContext& ctx, std::int64_t skip, std::int64_t take, const CadRecordingsFilter& filter) = 0;
  virtual Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext& ctx) = 0;
};

// Asked anew for the matching resolver every time a root field runs.
class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual MutationResolver& Mutation() = 0;
  virtual QueryResolver& Query() = 0;
  virtual SubscriptionResolver& Subscription() = 0;
};

// Binds the fields of Query, Mutation and Subscription to the resolver root
// (arguments decoded first); pass it to ExecutableSchema::New:
//   ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); });
// Every field binding holds the root, which lives as long as the last of them.
void BindRootFields(gqlengine::Bindings& b, std::shared_ptr<ResolverRoot> root);

}  // namespace olvaris::graphql
