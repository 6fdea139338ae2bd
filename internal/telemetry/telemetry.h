#pragma once
// Anonymous usage and crash telemetry, sent only while the Stavelin server's
// settings allow sharing anonymous data (asked again before every send).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "internal/log/log.h"
#include "internal/telemetry/channel.h"
#include "internal/telemetry/settings.h"
#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::telemetry {

// The one operation needed of the video management client.
class stavelinClient {
 public:
  virtual ~stavelinClient() = default;
  virtual utils::Result<SettingsResponse> GetTelemetrySettings() = 0;
};

struct InstrumentationKeys {
  std::string stage, prod, dev;
};

// The build's keys, each overridden by OLVARIS_TELEMETRY_KEY_STAGE / _PROD /
// _DEV when that variable is set and not empty.
InstrumentationKeys ConfiguredKeys();
// "Testing" -> stage, "Production" -> prod, anything else -> dev (exact match).
std::string getInstrumentationKey(const std::string& deploymentEnvironment, const InstrumentationKeys& keys);

// Base URL of the ingestion service (build setting, OLVARIS_TELEMETRY_ENDPOINT
// overrides), without the "/v2/track" path.
std::string ConfiguredIngestionBase();

struct ClientOptions {
  InstrumentationKeys keys;
  std::string endpointUrl;  // full ".../v2/track"
  std::string caFile;       // OLVARIS_TELEMETRY_CA_FILE: extra trusted authorities
  std::chrono::milliseconds runningInterval{std::chrono::hours(24)};
  std::chrono::milliseconds closeRetry{10000};
  std::chrono::milliseconds closeWait{30000};
};

// Keys, endpoint and CA file from the build and the environment.
ClientOptions DefaultClientOptions();

// What the logger holds, plus the running event. Shared: the logger holds
// it for as long as telemetry is enabled, the wiring for the process.
class AzureClient : public log::AzureClient {
 public:
  virtual void sendRunning() = 0;
};

class AzureClientImpl : public AzureClient, public std::enable_shared_from_this<AzureClientImpl> {
 public:
  AzureClientImpl(std::string key, const ClientOptions& options, std::size_t maxBatchSize,
                  std::chrono::milliseconds maxBatchInterval, std::string version,
                  std::unique_ptr<stavelinClient> client);
  ~AzureClientImpl() override;

  void Close() override;
  utils::Error SendCrash(const std::string& problemId, const utils::Error& err) override;
  void sendRunning() override;
  // Starts the telemetry task: the running event now and every interval.
  void SendPeriodicRunning();

 private:
  utils::json::Json Envelope(const std::string& kind, const SettingsResponse& s, utils::json::Json baseData) const;

  std::string key_;
  ClientOptions options_;
  std::string version_;
  std::unique_ptr<stavelinClient> client_;
  Channel channel_;
  std::once_flag periodicStarted_;
  tasks::TaskGroup tasks_;  // last: the running task ends before the rest goes
};

// Fetches the settings (an error is returned as it is), picks the key by the
// deployment environment, creates the client (which keeps `client`) and
// starts the telemetry task.
utils::Result<std::shared_ptr<AzureClient>> NewClient(std::size_t maxBatchSize,
                                                      std::chrono::milliseconds maxBatchInterval,
                                                      const std::string& version,
                                                      std::unique_ptr<stavelinClient> client);
utils::Result<std::shared_ptr<AzureClient>> NewClient(std::size_t maxBatchSize,
                                                      std::chrono::milliseconds maxBatchInterval,
                                                      const std::string& version,
                                                      std::unique_ptr<stavelinClient> client,
                                                      const ClientOptions& options);

}  // namespace olvaris::telemetry
