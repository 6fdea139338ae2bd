#pragma once
// The resolver root of the API: the CAD, connection-file, system and
// snapshot resolvers over three narrow views of the service's objects (the
// video management client, the snapshot manager and the CAD manager).
// Bind it with BindRootFields:
//   auto root = NewResolver(std::move(stavelinView), snapshotManager, cadManager);
//   ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); });
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cad/config.h"
#include "internal/cadsync/manager.h"
#include "internal/cadsync/mount.h"
#include "internal/cadsync/watcher.h"
#include "internal/connectionfile/connectionfile.h"
#include "internal/graphql/model/resolvers.h"
#include "internal/snapshots/manager.h"
#include "internal/sqlc/models.h"
#include "internal/stavelin/records.h"
#include "internal/stavelin/webpages.h"
#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::graphql {

// The video management client operations the resolvers use.
class stavelinClient {
 public:
  virtual ~stavelinClient() = default;
  virtual utils::Result<connectionfile::ConnectionInfo> CreateConnectionInfo(const std::string& siteName,
                                                                             bool endExistingConnections) = 0;
  virtual utils::Result<stavelin::GetSystemResponse> GetSystem() = 0;
  virtual utils::Result<bool> HasExistingConnectionInfo() = 0;
};

class snapshotsManager {
 public:
  virtual ~snapshotsManager() = default;
  virtual void Toggle() = 0;
};

class cadManager {
 public:
  virtual ~cadManager() = default;
  virtual utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) = 0;
  virtual utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) = 0;
  virtual utils::Result<stavelin::Id> GetCadRecordingsWebPageId() = 0;
  virtual utils::Result<sqlc::CadSync> GetCadSync() = 0;
  virtual cad::ConfigCad GetConfig() = 0;
  virtual utils::Result<std::vector<std::string>> GetOfficers() = 0;
  virtual utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() = 0;
  virtual bool IsRunning() = 0;
  virtual utils::Result<bool> Restart(const cad::ConfigCad& config) = 0;
  virtual utils::Error TriggerSync() = 0;
  // Why a start that failed is being tried again; empty while running or
  // when no start failed.
  virtual std::string NotRunningReason() { return {}; }
};

// Connects a network share before its folder is checked (cadsync::Mount).
using MountFn =
    std::function<utils::Error(const std::string& path, const std::string& userName, const std::string& password)>;

struct ResolverOptions {
  std::string dataFolder;  // holds "xml_template.xml"; empty: the service's data folder
  MountFn mount = cadsync::Mount;
  // How long a look at the CAD folder or file may take; a hung network
  // mount is reported as an error opening the folder after this.
  std::chrono::milliseconds fileSystemTimeout{5000};
  // Quiet time after the last SUCCESS before a recordings subscription
  // queries again.
  std::chrono::milliseconds requeryDelay{2000};
};

// The largest page a recordings subscription may ask for.
inline constexpr std::int64_t kMaxRecordingsPage = 100;
// The largest XML template stored: a sample file of a CAD system's export
// is far smaller, and the template is read whole for every element list.
inline constexpr std::size_t kMaxXmlTemplateBytes = std::size_t(16) << 20;

// Held shared by the schema's bindings. A view may be null when no resolver
// in use needs it.
class Resolver : public ResolverRoot {
 public:
  Resolver(std::unique_ptr<stavelinClient> stavelin, std::unique_ptr<snapshotsManager> snapshots,
           std::unique_ptr<cadManager> cad, ResolverOptions options = {});
  ~Resolver() override;

  MutationResolver& Mutation() override;
  QueryResolver& Query() override;
  SubscriptionResolver& Subscription() override;

  const std::unique_ptr<stavelinClient> Stavelin;
  const std::unique_ptr<snapshotsManager> SnapshotsManager;
  const std::unique_ptr<cadManager> CadManager;
  const ResolverOptions options;

  // <data folder>/xml_template.xml
  std::string XmlTemplatePath() const;

  // The resolvers' tasks: the bounded looks at the file system (a look at
  // a hung mount keeps its thread until the call returns). The resolver
  // ends and joins them when it goes.
  tasks::TaskGroup& Tasks() { return tasks_; }

 private:
  std::unique_ptr<MutationResolver> mutation_;
  std::unique_ptr<QueryResolver> query_;
  std::unique_ptr<SubscriptionResolver> subscription_;
  // Last: the tasks end before the collaborators they use go.
  tasks::TaskGroup tasks_;
};

// The views over the service's own managers, which outlive them.
std::unique_ptr<snapshotsManager> AdaptSnapshots(snapshots::Manager& manager);
std::unique_ptr<cadManager> AdaptCad(cadsync::Manager& manager);

// The resolver root over the Stavelin client's view and the service's
// managers, as the start-up wiring has them; the managers outlive the root,
// which the endpoint's field bindings share.
std::shared_ptr<Resolver> NewResolver(std::unique_ptr<stavelinClient> stavelin, snapshots::Manager& snapshots,
                                      cadsync::Manager& cad, ResolverOptions options = {});

}  // namespace olvaris::graphql
