/*
 * Builds the resolver root. It owns the Stavelin client, the two manager interfaces and one
 * mutation, query and subscription implementation, each built on the root itself. The adapters
 * forward each call unchanged to the concrete snapshot and cadsync managers. They only reference
 * those managers, so the managers must outlive the resolver. Also here are the helpers the
 * resolvers share: coded errors, with or without a log line, and the conversion between the stored
 * CAD config and its GraphQL forms.
 */
#include "internal/graphql/resolvers/resolver.h"

#include <stdexcept>

#include "internal/env/env.h"
#include "internal/gqlengine/errors.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/log/log.h"

namespace olvaris::graphql {

Resolver::Resolver(std::unique_ptr<stavelinClient> stavelin, std::unique_ptr<snapshotsManager> snapshots,
                   std::unique_ptr<cadManager> cad, ResolverOptions options)
    : Stavelin(std::move(stavelin)),
      SnapshotsManager(std::move(snapshots)),
      CadManager(std::move(cad)),
      options(std::move(options)),
      mutation_(std::make_unique<detail::MutationResolverImpl>(*this)),
      query_(std::make_unique<detail::QueryResolverImpl>(*this)),
      subscription_(std::make_unique<detail::SubscriptionResolverImpl>(*this)) {}

Resolver::~Resolver() = default;

// The resolvers keep no state, so one of each serves every call.
MutationResolver& Resolver::Mutation() { return *mutation_; }
QueryResolver& Resolver::Query() { return *query_; }
SubscriptionResolver& Resolver::Subscription() { return *subscription_; }

std::string Resolver::XmlTemplatePath() const {
  // A non-empty dataFolder option overrides the folder taken from the environment.
  const std::string folder = options.dataFolder.empty() ? env::StavelinComponentDataPath() : options.dataFolder;
  return cadsync::JoinPath(folder, "xml_template.xml");
}

namespace {

class SnapshotsAdapter final : public snapshotsManager {
 public:
  // It keeps a reference only; the caller keeps ownership of the manager.
  explicit SnapshotsAdapter(snapshots::Manager& m) : m_(m) {}
  void Toggle() override { m_.Toggle(); }

 private:
  snapshots::Manager& m_;
};

class CadAdapter final : public cadManager {
 public:
  // It keeps a reference only, and each override below forwards its arguments and result
  // unchanged.
  explicit CadAdapter(cadsync::Manager& m) : m_(m) {}
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) override {
    return m_.GetCadRecordings(p);
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) override {
    return m_.GetCadRecordingsCount(p);
  }
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() override { return m_.GetCadRecordingsWebPageId(); }
  utils::Result<sqlc::CadSync> GetCadSync() override { return m_.GetCadSync(); }
  cad::ConfigCad GetConfig() override { return m_.GetConfig(); }
  utils::Result<std::vector<std::string>> GetOfficers() override { return m_.GetOfficers(); }
  utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() override { return m_.GetSyncAgent(); }
  bool IsRunning() override { return m_.IsRunning(); }
  utils::Result<bool> Restart(const cad::ConfigCad& config) override { return m_.Restart(config); }
  utils::Error TriggerSync() override { return m_.TriggerSync(); }
  std::string NotRunningReason() override { return m_.NotRunningReason(); }

 private:
  cadsync::Manager& m_;
};

}  // namespace

std::unique_ptr<snapshotsManager> AdaptSnapshots(snapshots::Manager& manager) {
  return std::make_unique<SnapshotsAdapter>(manager);
}
std::unique_ptr<cadManager> AdaptCad(cadsync::Manager& manager) { return std::make_unique<CadAdapter>(manager); }

std::shared_ptr<Resolver> NewResolver(std::unique_ptr<stavelinClient> stavelin, snapshots::Manager& snapshots,
                                      cadsync::Manager& cad, ResolverOptions options) {
  // Both managers are wrapped in adapters and stay owned by the caller.
  return std::make_shared<Resolver>(std::move(stavelin), AdaptSnapshots(snapshots), AdaptCad(cad), std::move(options));
}

namespace detail {

gqlengine::GqlError Coded(const ResolverContext& ctx, std::string_view code, std::string message) {
  return CodedError(ctx, code, std::move(message));
}

std::string LogText(const gqlengine::GqlError& e) {
  // A root field's path is its response name alone.
  return "input: " + (e.path ? gqlengine::PathString(*e.path) : std::string()) + " " + e.message;
}

gqlengine::GqlError LoggedCoded(const ResolverContext& ctx, std::string_view code, std::string message) {
  auto e = Coded(ctx, code, std::move(message));
  // The message is the log line and LogText the error detail.
  log::Error(e.message, utils::Error(LogText(e)));
  return e;
}

graphql::CadConfig ToCadConfig(const cad::ConfigCad& c) {
  graphql::CadConfig out;
  out.IsEnabled = c.Enabled;
  out.Path = c.CADPath;
  out.FileName = c.CADFileName;
  out.CSVDelimiter = c.CsvDelimiter;
  out.UserName = c.UserName;
  // The password is answered exactly as stored in the config.
  out.Password = c.Password;
  out.IsNetworkDrive = c.IsNetworkDrive;
  out.FileFormat = c.FileFormat;
  const auto& m = c.CadMappings;
  // CadMappings is filled by position, so reordering its fields would silently swap the columns.
  out.CadMappings = CadMappings{m.OfficerNameColumn,  m.DispatchIdColumn,    m.CategoryColumn,
                                m.DispatchTimeColumn, m.ClearanceTimeColumn, m.CaseNumberColumn};
  return out;
}

cad::ConfigCad FromUpdateCadConfig(const UpdateCadConfig& u) {
  cad::ConfigCad c;
  c.Enabled = u.IsEnabled;
  c.CADPath = u.Path;
  c.CADFileName = u.FileName;
  c.CsvDelimiter = u.CSVDelimiter;
  c.UserName = u.UserName;
  c.Password = u.Password;
  c.IsNetworkDrive = u.IsNetworkDrive;
  c.FileFormat = u.FileFormat;
  // Without mappings in the input, the mappings keep ConfigCad's defaults.
  if (u.CadMappings) {
    const auto& m = *u.CadMappings;
    c.CadMappings.OfficerNameColumn = m.OfficerNameColumn;
    c.CadMappings.DispatchIdColumn = m.DispatchIDColumn;
    c.CadMappings.CategoryColumn = m.CategoryColumn;
    c.CadMappings.DispatchTimeColumn = m.DispatchTimeColumn;
    c.CadMappings.ClearanceTimeColumn = m.ClearanceTimeColumn;
    c.CadMappings.CaseNumberColumn = m.CaseNumberColumn;
  }
  return c;
}

Result<std::optional<bool>> MutationResolverImpl::Empty(const ResolverContext&) {
  // Resolving this field always throws.
  throw std::logic_error("not implemented: Empty - empty");
}
Result<std::optional<bool>> QueryResolverImpl::Empty(const ResolverContext&) {
  // Resolving this field always throws.
  throw std::logic_error("not implemented: Empty - empty");
}

}  // namespace detail
}  // namespace olvaris::graphql
