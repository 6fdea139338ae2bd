/*
 * Builds the telemetry client: instrumentation keys and the ingestion URL come from build defaults
 * that environment variables can override, running events and crash reports are wrapped in
 * ingestion envelopes, and the envelopes are handed to a Channel. Before every send the video
 * management client is asked for its telemetry settings, and nothing is queued unless they allow
 * sharing anonymous data. NewClient fetches the settings once to pick the key, constructs
 * AzureClientImpl and starts the periodic running task. Close asks the channel to close and then
 * waits only a bounded time for it.
 */
#include "internal/telemetry/telemetry.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>

#include "internal/utils/timefmt.h"

#ifndef OLVARIS_TELEMETRY_KEY_STAGE
// Each build default can be replaced at compile time by defining the macro, and at run time by the
// environment variable of the same name, read through Env.
#define OLVARIS_TELEMETRY_KEY_STAGE "0d2f6a91-5c3b-4e07-9a1c-7b5e2f8d4c60"
#endif
#ifndef OLVARIS_TELEMETRY_KEY_PROD
#define OLVARIS_TELEMETRY_KEY_PROD "0d2f6a91-5c3b-4e07-9a1c-7b5e2f8d4c60"
#endif
#ifndef OLVARIS_TELEMETRY_KEY_DEV
#define OLVARIS_TELEMETRY_KEY_DEV "6e1a9f03-7d2c-4b58-8f3e-2a9c5d0b7f14"
#endif
#ifndef OLVARIS_TELEMETRY_ENDPOINT
#define OLVARIS_TELEMETRY_ENDPOINT "https://dc.services.visualstudio.com"
#endif

namespace olvaris::telemetry {

using utils::json::Json;

namespace {

// Falls back when the variable is unset and also when it is set to the empty string, so an empty
// override never blanks a key or the endpoint.
std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Any nonzero status or null result gives back the input unchanged. The buffer from __cxa_demangle
// is allocated with malloc, so it is copied into a std::string and released with free.
std::string Demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  std::free(d);
  return out;
}

// Frames of the calling code, innermost first, without this file's own.
Json ParsedStack(int skip) {
  // Captures at most 64 frames. `skip` drops that many innermost frames and levels are renumbered
  // from 0 after them: with n = 5 and skip = 1, levels 0 to 3 are produced.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // backtrace_symbols can return null; each frame then gets empty text and empty method and
  // assembly.
  char** symbols = ::backtrace_symbols(frames, n);
  Json stack = Json::array();
  for (int i = skip; i < n; ++i) {
    std::string text = symbols ? symbols[i] : "";
    // "binary(function+0x1a) [0x...]"
    std::string assembly = text, method = text;
    // For "app(_Z3foov+0x1a) [0x4]" the assembly is "app" and the method is the demangled "foo()".
    // When nothing lies between '(' and the '+' or ')', the method is the text after ')'. Without
    // both parentheses, assembly and method keep the whole line.
    const auto open = text.find('('), plus = text.find('+', open == std::string::npos ? 0 : open);
    const auto close = text.find(')', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      assembly = text.substr(0, open);
      const auto end = plus != std::string::npos && plus < close ? plus : close;
      method = end > open + 1 ? Demangle(text.substr(open + 1, end - open - 1)) : text.substr(close + 1);
    }
    Json frame = Json::object();
    frame["level"] = i - skip;
    frame["method"] = method;
    frame["assembly"] = assembly;
    // backtrace_symbols gives neither file nor line, so fixed placeholders fill these fields.
    frame["fileName"] = "";
    frame["line"] = 0;
    stack.push_back(std::move(frame));
  }
  // One free releases the whole array from backtrace_symbols, and it is allowed on null.
  std::free(symbols);
  return stack;
}

// Zero fractional digits give the whole-second form "YYYY-MM-DDTHH:MM:SSZ" that the tests match.
std::string NowSeconds() {
  auto t = utils::Time::Now();
  return utils::FormatRfc3339(t, 0);
}

// "stage-key-0000" becomes "stagekey0000", the form used inside the envelope name.
std::string KeyNoDashes(const std::string& key) {
  std::string out;
  for (char c : key)
    if (c != '-') out += c;
  return out;
}

}  // namespace

InstrumentationKeys ConfiguredKeys() {
  return InstrumentationKeys{Env("OLVARIS_TELEMETRY_KEY_STAGE", OLVARIS_TELEMETRY_KEY_STAGE),
                             Env("OLVARIS_TELEMETRY_KEY_PROD", OLVARIS_TELEMETRY_KEY_PROD),
                             Env("OLVARIS_TELEMETRY_KEY_DEV", OLVARIS_TELEMETRY_KEY_DEV)};
}

// Exact comparisons only: "production" in lower case and the empty string both select the dev key.
std::string getInstrumentationKey(const std::string& env, const InstrumentationKeys& keys) {
  if (env == "Testing") return keys.stage;
  if (env == "Production") return keys.prod;
  return keys.dev;
}

std::string ConfiguredIngestionBase() {
  std::string base = Env("OLVARIS_TELEMETRY_ENDPOINT", OLVARIS_TELEMETRY_ENDPOINT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

ClientOptions DefaultClientOptions() {
  ClientOptions o;
  o.keys = ConfiguredKeys();
  o.endpointUrl = ConfiguredIngestionBase() + "/v2/track";
  o.caFile = Env("OLVARIS_TELEMETRY_CA_FILE", "");
  return o;
}

// The channel receives the endpoint, CA file and batch limits; the request timeout and attempt
// count keep the ChannelConfig defaults.
AzureClientImpl::AzureClientImpl(std::string key, const ClientOptions& options, std::size_t maxBatchSize,
                                 std::chrono::milliseconds maxBatchInterval, std::string version,
                                 std::unique_ptr<stavelinClient> client)
    : key_(std::move(key)),
      options_(options),
      version_(std::move(version)),
      client_(std::move(client)),
      channel_(ChannelConfig{options.endpointUrl, options.caFile, maxBatchSize, maxBatchInterval}) {}

AzureClientImpl::~AzureClientImpl() = default;

// Kind "Event" gives baseType "EventData" and a name ending in the dash-free key and ".Event".
// Session and user tags come from the settings passed in, and the time has 6 fractional digits.
Json AzureClientImpl::Envelope(const std::string& kind, const SettingsResponse& s, Json baseData) const {
  Json tags = Json::object();
  tags["ai.session.id"] = s.SessionId;
  tags["ai.user.id"] = s.UserId;
  tags["ai.internal.sdkVersion"] = "olvaris-cpp:1.0";
  Json data = Json::object();
  data["baseType"] = kind + "Data";
  data["baseData"] = std::move(baseData);
  Json e = Json::object();
  e["name"] = "Microsoft.ApplicationInsights." + KeyNoDashes(key_) + "." + kind;
  e["time"] = utils::FormatRfc3339(utils::Time::Now(), 6);
  e["iKey"] = key_;
  e["tags"] = std::move(tags);
  e["data"] = std::move(data);
  return e;
}

// Settings are fetched again on every call; a failed request or no consent ends the call without a
// report. The event is only queued and goes out with the next batch.
void AzureClientImpl::sendRunning() {
  auto s = client_->GetTelemetrySettings();
  if (!s.ok() || !s->MayShareAnonymousData) return;
  Json props = Json::object();
  props["Timestamp"] = NowSeconds();
  props["Version"] = version_;
  props["Environment"] = s->DeploymentEnvironment;
  Json base = Json::object();
  base["ver"] = 2;
  base["name"] = "ComponentRunning";
  base["properties"] = std::move(props);
  channel_.Send(Envelope("Event", *s, std::move(base)));
}

utils::Error AzureClientImpl::SendCrash(const std::string& problemId, const utils::Error& err) {
  // The stack is captured first, with skip 1 leaving out ParsedStack's own frame, so the crash's
  // stack starts at SendCrash.
  Json stack = ParsedStack(1);
  auto s = client_->GetTelemetrySettings();
  // Unlike sendRunning, a settings failure is returned to the caller with a prefix; missing
  // consent returns an empty Error, which callers treat as success.
  if (!s.ok()) return utils::Error("failed to get telemetry settings: " + s.error().message());
  if (!s->MayShareAnonymousData) return {};
  Json ex = Json::object();
  ex["id"] = 1;
  ex["outerId"] = 0;
  ex["typeName"] = "olvaris::utils::Error";
  ex["message"] = err.message();
  ex["hasFullStack"] = true;
  ex["parsedStack"] = std::move(stack);
  Json props = Json::object();
  props["Timestamp"] = NowSeconds();
  props["Version"] = version_;
  props["ProblemId"] = problemId;
  props["Environment"] = s->DeploymentEnvironment;
  Json base = Json::object();
  base["ver"] = 2;
  base["exceptions"] = Json::array({std::move(ex)});
  base["severityLevel"] = 3;  // error
  base["properties"] = std::move(props);
  channel_.Send(Envelope("Exception", *s, std::move(base)));
  // Flushed at once so the crash does not wait for the batch interval, which may be minutes long.
  channel_.Flush();
  return {};
}

// The WaitClosed result is ignored: Close returns after at most closeWait even while the channel
// is still retrying within closeRetry.
void AzureClientImpl::Close() {
  channel_.Close(options_.closeRetry);
  channel_.WaitClosed(options_.closeWait);
}

void AzureClientImpl::SendPeriodicRunning() {
  // call_once ensures one periodic task however often this is called. The do-while sends
  // immediately, then once after each interval, and ends when SleepFor returns false.
  std::call_once(periodicStarted_, [this] {
    tasks_.Go([this](std::stop_token stop) {
      do {
        sendRunning();
      } while (tasks::SleepFor(stop, options_.runningInterval));
    });
  });
}

// A null client is rejected before use and a settings error is returned unchanged. These settings
// serve only to pick the key; the first running event fetches them again, so a new client makes
// two settings calls.
utils::Result<std::shared_ptr<AzureClient>> NewClient(std::size_t maxBatchSize,
                                                      std::chrono::milliseconds maxBatchInterval,
                                                      const std::string& version,
                                                      std::unique_ptr<stavelinClient> client,
                                                      const ClientOptions& options) {
  if (!client) return utils::Error("telemetry needs a video management client");
  auto s = client->GetTelemetrySettings();
  if (!s.ok()) return s.error();
  const std::string key = getInstrumentationKey(s->DeploymentEnvironment, options.keys);
  auto c = std::make_shared<AzureClientImpl>(key, options, maxBatchSize, maxBatchInterval, version, std::move(client));
  c->SendPeriodicRunning();
  return std::shared_ptr<AzureClient>(c);
}

utils::Result<std::shared_ptr<AzureClient>> NewClient(std::size_t maxBatchSize,
                                                      std::chrono::milliseconds maxBatchInterval,
                                                      const std::string& version,
                                                      std::unique_ptr<stavelinClient> client) {
  // Uses the keys, endpoint and CA file from the build and the environment.
  return NewClient(maxBatchSize, maxBatchInterval, version, std::move(client), DefaultClientOptions());
}

}  // namespace olvaris::telemetry
