#include "cmd/stavelincomponent/run.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "cmd/stavelincomponent/detail/run.h"
#include "cmd/stavelincomponent/routes.h"
#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/cad/config.h"
#include "internal/cadsync/manager.h"
#include "internal/cadsync/stavelin_client.h"
#include "internal/env/env.h"
#include "internal/featuretoggle/featuretoggle.h"
#include "internal/graphql/resolvers/audit.h"
#include "internal/graphql/resolvers/endpoint.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/graphql/transport/handler.h"
#include "internal/http/auth.h"
#include "internal/log/log.h"
#include "internal/nats/nats.h"
#include "internal/platform/registry/registry.h"
#include "internal/snapshots/config.h"
#include "internal/snapshots/manager.h"
#include "internal/stavelin/http_client.h"
#include "internal/stavelin/nats_adapter.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/telemetry/telemetry.h"
#include "internal/tasks/taskgroup.h"
#include "internal/version/version.h"

namespace olvaris::stavelincomponent {

namespace {

using namespace std::chrono_literals;

constexpr auto kStavelinRequestTimeout = 60s;
constexpr std::size_t kTelemetryBatchSize = 8192;
constexpr auto kTelemetryBatchInterval = 2s;
constexpr auto kSnapshotPollInterval = 30s;

// What the wiring builds serves until the process ends: nothing tears it
// down at stop (but the HTTPS server), and the managers' tasks still use it
// while the process exits. Each part is owned here and lent to the later
// ones by reference.
struct Component {
  std::unique_ptr<stavelin::NatsClientRequester> natsRequester;
  std::shared_ptr<stavelin::StavelinImpl> stavelin;
  std::shared_ptr<telemetry::AzureClient> telemetry;  // shared with the logger
  std::unique_ptr<cadsync::stavelinClient> cadClient;
  std::unique_ptr<cadsync::Manager> cadManager;
  std::unique_ptr<snapshots::stavelinClient> snapshotsClient;
  std::unique_ptr<snapshots::Manager> snapshotManager;
};

stavelin::WebPage Page(const char* key, const char* route, std::map<std::string, std::string> names,
                       std::map<std::string, std::string> tooltips, const char* status, const char* type,
                       std::function<bool()> enabled) {
  stavelin::WebPage p;
  p.Key = key;
  p.Route = route;
  p.Names = std::move(names);
  p.Tooltips = std::move(tooltips);
  p.ProductionStatus = status;
  p.PageType = type;
  p.IsEnabled = std::move(enabled);
  return p;
}

std::mutex gTaskMu;
detail::WiringTask gTask;

}  // namespace

std::vector<stavelin::WebPage> getAllWebPages(bool cadEnabled) {
  auto always = [] { return true; };
  return {
      Page("a5d897da-14be-4651-a3ea-714a691c9937", "/connection-file", {{"en", "Connection file"}},
           {{"en", "Create a connection file"}}, "Preview", "ConfigurationItem", featuretoggle::ConnectionFile),
      Page("7b66c271-c3c7-431d-ae48-999c4aa959cd", "/snapshots", {{"en", "Snapshots"}, {"es", "Instantáneas"}},
           {{"en", "Automatic snapshot export of olvaris bookmarks"},
            {"es", "Exportación automática de instantáneas de marcadores corporales"}},
           "Release", "ConfigurationItem", always),
      // The CAD manager registers this page again with its own test whenever it starts or stops.
      cadsync::getCadMappingsWebPage(cadEnabled),
      Page("145ea10d-7e58-41bb-b16b-54709cd6a362", "/cad-settings", {{"en", "CAD integration"}},
           {{"en", "CAD integration settings"}}, "Release", "ConfigurationItem", always),
  };
}

// Runs as a task under the crash hook (Execute starts it on its task group),
// so an escaping failure anywhere here ends the process through the fatal
// path.
void run(utils::Channel<std::string>& stopChan) {
  const std::string dataFolder = env::StavelinComponentDataPath();

  if (utils::Error err = snapshots::LoadConfig(dataFolder)) {
    log::Fatal("Failed to load configuration for snapshots", err);
  }
  auto cadConfig = cad::LoadConfig(dataFolder);
  if (!cadConfig) log::Fatal("failed to load cad config", cadConfig.error());

  auto certPath = platform::registry::GetValue(platform::registry::kStavelinServerKey,
                                               platform::registry::kExternalApiPublicCertificatePath);
  if (!certPath) log::Fatal("failed to read external api certificate path", certPath.error());
  auto cert = stavelin::LoadPemCertificate(*certPath);
  if (!cert) log::Fatal("failed to load stavelin api certificate", cert.error());
  auto httpClient = stavelin::NewHttpClient(cert->get(), std::chrono::milliseconds(kStavelinRequestTimeout));
  if (!httpClient) log::Fatal("failed to create HTTP client", httpClient.error());
  auto apiKey =
      platform::registry::GetValue(platform::registry::kStavelinProtectedKey, platform::registry::kExternalApiKey);
  if (!apiKey) log::Fatal("failed to read api key", apiKey.error());

  auto* c = new Component();  // never freed, see Component
  // The connect task runs from here on, whatever the following steps do.
  nats::Client& natsClient = nats::Setup();
  c->natsRequester = std::make_unique<stavelin::NatsClientRequester>(natsClient);
  c->stavelin = stavelin::NewStavelin(env::StavelinApiBaseUrl(), *apiKey, *httpClient, c->natsRequester.get(),
                                      env::ServerAddress());

  if (utils::Error err = c->stavelin->RegisterWebPages(getAllWebPages(cadConfig->Enabled))) {
    log::Fatal("Unable to register webpages for the component", err);
  }

  auto azure =
      telemetry::NewClient(kTelemetryBatchSize, kTelemetryBatchInterval, std::string(version::OlvarisComponent),
                           NewStavelinClient<telemetry::stavelinClient>(*c->stavelin));
  if (!azure) log::Fatal("failed to set up azure client for telemetry", azure.error());
  c->telemetry = *azure;
  log::EnableTelemetry(c->telemetry);

  c->cadClient = NewStavelinClient<cadsync::stavelinClient>(*c->stavelin);
  c->cadManager = cadsync::NewManager(*c->cadClient);
  c->cadManager->Start(*cadConfig);

  c->snapshotsClient = NewStavelinClient<snapshots::stavelinClient>(*c->stavelin);
  c->snapshotManager = snapshots::NewManager(c->snapshotsClient.get(), kSnapshotPollInterval);
  c->snapshotManager->Start();

  graphql::HandlerOptions graphqlOptions;
  // The mutation audit and the socket's access check call the client object itself.
  graphqlOptions.beforeExecute = graphql::NewMutationAudit(
      [client = c->stavelin](const stavelin::AddAuditEntryRequest& e) { return client->AddAuditEntry(e); });
  // An open socket keeps the administrator right only while the server says so.
  graphqlOptions.checkAccess = [stavelin = c->stavelin](const std::string& token) { return stavelin->IsAdmin(token); };
  auto graphqlHandler =
      graphql::CreateHandler(graphql::NewResolver(NewStavelinClient<graphql::stavelinClient>(*c->stavelin),
                                                  *c->snapshotManager, *c->cadManager),
                             graphqlOptions);
  if (!graphqlHandler) log::Fatal("failed to build the GraphQL endpoint", graphqlHandler.error());
  // The HTTPS server is the wiring's own: it serves until the pages are gone.
  tasks::TaskGroup web;
  StartWebServer(web, NewStavelinClient<http::Administrators>(*c->stavelin), *c->snapshotManager, *c->cadManager,
                 std::move(*graphqlHandler));

  while (auto msg = stopChan.Receive()) {
    if (*msg == "remove") break;
    log::Info("went to default", "message", *msg);
  }

  // Pages that cannot be removed now stay listed until the next start updates them.
  (void)c->stavelin->RemoveWebPages();
  web.Stop();
}

namespace detail {

WiringTask CurrentWiringTask() {
  std::lock_guard lk(gTaskMu);
  return gTask ? gTask : WiringTask(run);
}

void SetWiringTaskForTesting(WiringTask task) {
  std::lock_guard lk(gTaskMu);
  gTask = std::move(task);
}

}  // namespace detail

}  // namespace olvaris::stavelincomponent
