// The client's public face, the library's lifetime and the component's
// message headers; the client's inside is in detail/client.h.
#include "internal/nats/nats.h"

#include <nats/nats.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include "internal/env/env.h"
#include "internal/nats/detail/client.h"
#include "internal/nats/detail/message.h"
#include "internal/utils/strings.h"

namespace olvaris::nats {
namespace {

// How long the exit of a program waits for the library's threads.
constexpr int64_t kLibraryCloseWaitMs = 5000;
// Our connections not yet destroyed.
std::atomic<int> gLiveConnections{0};

// Setup's client, which lives as long as the process.
std::atomic<Client::Impl*> gProcessClient{nullptr};
void StopProcessClient();

// The library's threads outlive a destroyed connection for a while and may
// free its TLS context then. A program that returns from main (the test
// binaries do; the service ends with _Exit) must wait for them before
// OpenSSL's own clean-up at exit runs under them. The process-wide client's
// connect task is ended first, so that it neither connects nor logs while
// the exit tears the library down. A connection still alive at exit cannot
// be waited for, so then nothing more is done.
void CloseLibraryAtExit() {
  StopProcessClient();
  if (gLiveConnections.load() == 0) nats_CloseAndWait(kLibraryCloseWaitMs);
}

}  // namespace

namespace detail {

void OpenLibrary() {
  static const bool opened = [] {
    const bool ok = nats_Open(-1) == NATS_OK;
    // Registered after the library set up OpenSSL, so it runs before
    // OpenSSL's handler.
    std::atexit(CloseLibraryAtExit);
    return ok;
  }();
  (void)opened;
}

std::shared_ptr<natsConnection> OwnConnection(natsConnection* nc) {
  ++gLiveConnections;
  return std::shared_ptr<natsConnection>(nc, [](natsConnection* c) {
    natsConnection_Destroy(c);
    --gLiveConnections;
  });
}

std::string LibraryErrorText(natsStatus s) {
  natsStatus last = NATS_OK;
  const char* t = nats_GetLastError(&last);
  std::string text = (t != nullptr && last == s) ? t : "";
  if (!text.empty() && text.front() == '(') {
    auto p = text.find("): ");
    if (p != std::string::npos) text = text.substr(p + 3);
  }
  if (text.empty()) text = natsStatus_GetText(s);
  return text;
}

std::string Payload(natsMsg* m) {
  const char* d = natsMsg_GetData(m);
  int n = natsMsg_GetDataLength(m);
  return d != nullptr && n > 0 ? std::string(d, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> ConnectionError(natsConnection* nc) {
  const char* t = nullptr;
  natsStatus s = natsConnection_GetLastError(nc, &t);
  if (s != NATS_OK) return (t != nullptr && *t != '\0') ? std::string(t) : std::string(natsStatus_GetText(s));
  if (!natsConnection_IsClosed(nc)) return std::string("EOF");
  return std::nullopt;
}

}  // namespace detail

namespace {

void StopProcessClient() {
  if (Client::Impl* impl = gProcessClient.exchange(nullptr)) impl->Shutdown();
}

}  // namespace

// ---- Client -------------------------------------------------------------

// Not make_shared: the kept anchor's weak reference must not hold on to the
// whole object's memory.
Client::Client(Tuning tuning) : impl_(new Impl(tuning)) {
  impl_->anchor = detail::Keep(std::make_unique<std::weak_ptr<Impl>>(impl_));
}

Client::~Client() { impl_->Shutdown(); }

void Client::Start(Settings settings) {
  std::call_once(impl_->started, [this, settings = std::move(settings)] {
    Impl* impl = impl_.get();
    // Start returns once the first attempt is announced, so that whatever
    // the caller logs next comes after that line.
    auto started = std::make_shared<std::promise<void>>();
    auto announced = started->get_future();
    impl->tasks.Go([impl, settings, started](std::stop_token) { impl->RunConnectTask(settings, *started); });
    announced.wait();
  });
}

void Client::Connect(const std::string& url, const std::string& clientCertPath, const std::string& clientKeyPath,
                     const std::string& caCertPath) {
  impl_->Connect(url, clientCertPath, clientKeyPath, caCertPath);
}

SubscribeResult Client::Subscribe(const std::string& subject) { return impl_->Subscribe(subject); }

utils::Result<Publication> Client::Request(const std::string& subject, const std::string& payload,
                                           const std::string& correlationId, const std::string& messageVersion,
                                           const std::string& applicationInstanceId, const HeaderV2& headerV2) {
  return impl_->Request(subject, payload, correlationId, messageVersion, applicationInstanceId, headerV2,
                        impl_->tuning.requestTimeout);
}

utils::Result<Publication> Client::Request(const std::string& subject, const std::string& payload,
                                           const std::string& correlationId, const std::string& messageVersion,
                                           const std::string& applicationInstanceId, const HeaderV2& headerV2,
                                           std::chrono::milliseconds timeout) {
  return impl_->Request(subject, payload, correlationId, messageVersion, applicationInstanceId, headerV2, timeout);
}

utils::Error Client::Publish(const std::string& subject, const std::string& payload, const std::string& correlationId,
                             const std::string& messageVersion, const std::string& applicationInstanceId) {
  return impl_->Publish(subject, payload, correlationId, messageVersion, applicationInstanceId);
}

utils::Error Client::Reply(const std::string& subject, ReplyCallback callback) {
  return impl_->Reply(subject, std::move(callback));
}

bool Client::WaitConnected(std::chrono::milliseconds timeout) {
  bool flag = false;
  return impl_->connectedChan.ReceiveFor(flag, timeout) == utils::RecvStatus::Value;
}

bool Client::IsConnected() const { return impl_->Connected(); }

Client& Setup(const Settings& settings) {
  static std::once_flag once;
  static Client* instance = nullptr;
  std::call_once(once, [&] {
    // Registers the exit handler that stops this client's task.
    detail::OpenLibrary();
    instance = new Client();  // process-wide, never destroyed
    gProcessClient.store(instance->impl_.get());
    instance->Start(settings);
  });
  return *instance;
}

Client& Setup() {
  return Setup(Settings{env::NatsServerUrl(), env::NatsClientCertPath(), env::NatsClientPrivateKeyPath(),
                        env::NatsCaCertPath()});
}

// ---- headers ------------------------------------------------------------

namespace detail {

natsMsg* CreateNatsMessage(const std::string& subject, const std::string& payload, const std::string& correlationId,
                           const std::string& messageVersion, const std::string& applicationInstanceId,
                           const std::optional<std::string>& headerVersion,
                           const std::optional<std::string>& messageId) {
  // Messages may be built before any connection opened the library.
  OpenLibrary();
  natsMsg* m = nullptr;
  if (natsMsg_Create(&m, subject.c_str(), nullptr, payload.data(), static_cast<int>(payload.size())) != NATS_OK) {
    return nullptr;
  }
  natsStatus s = natsMsgHeader_Set(m, "correlationId", correlationId.c_str());
  if (s == NATS_OK) s = natsMsgHeader_Set(m, "messageVersion", messageVersion.c_str());
  if (s == NATS_OK) s = natsMsgHeader_Set(m, "applicationInstanceId", applicationInstanceId.c_str());
  if (s == NATS_OK && headerVersion && messageId) {
    s = natsMsgHeader_Set(m, "headerVersion", headerVersion->c_str());
    if (s == NATS_OK) s = natsMsgHeader_Set(m, "messageId", messageId->c_str());
  }
  if (s != NATS_OK) {
    natsMsg_Destroy(m);
    return nullptr;
  }
  return m;
}

Header ExtractNatsHeader(natsMsg* msg) {
  auto get = [msg](const char* key) {
    const char* v = nullptr;
    if (natsMsgHeader_Get(msg, key, &v) == NATS_OK && v != nullptr) return std::string(v);
    return std::string();
  };
  Header h;
  h.ApplicationInstanceId = get("applicationInstanceId");
  h.CorrelationId = get("correlationId");
  h.HeaderVersion = get("headerVersion");
  h.MessageId = get("messageId");
  h.MessageVersion = get("messageVersion");
  return h;
}

std::string DisconnectReason(const std::optional<std::string>& error) {
  if (!error) return {};
  if (*error == "EOF") return " Reason: Nats broker is down";
  return " Reason: " + utils::QuoteGo(*error);
}

}  // namespace detail

}  // namespace olvaris::nats
