#include "internal/nats/nats.h"

#include <nats/nats.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/nats/detail/message.h"
#include "internal/utils/strings.h"
#include "internal/tasks/taskgroup.h"

namespace olvaris::nats {
namespace {

using detail::CreateNatsMessage;
using detail::DisconnectReason;
using detail::ExtractNatsHeader;

constexpr const char* kNotConnected = "not connected to Nats broker";

// How long the exit of a program waits for the library's threads.
constexpr int64_t kLibraryCloseWaitMs = 5000;
// Our connections not yet destroyed.
std::atomic<int> g_liveConnections{0};

// Setup's client, which lives as long as the process.
std::atomic<Client::Impl*> g_processClient{nullptr};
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
  if (g_liveConnections.load() == 0) nats_CloseAndWait(kLibraryCloseWaitMs);
}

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

// The library's own description of the failure that just happened on this
// thread, without its "(file.c:123): " location prefix; the status text when
// there is none.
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

// The connection's error as a disconnect reason. The library keeps no error
// when the broker simply went away (end of file on the socket), so a live
// connection without one is reported as "EOF"; a connection closed by us has
// none.
std::optional<std::string> ConnectionError(natsConnection* nc) {
  const char* t = nullptr;
  natsStatus s = natsConnection_GetLastError(nc, &t);
  if (s != NATS_OK) return (t != nullptr && *t != '\0') ? std::string(t) : std::string(natsStatus_GetText(s));
  if (!natsConnection_IsClosed(nc)) return std::string("EOF");
  return std::nullopt;
}

// Closures handed to the library stay valid for the life of the process:
// the library may still call back after we let go of a connection or a
// subscription. They are small and few (one per connection and per
// subscription made).
template <class T>
T* Keep(std::unique_ptr<T> p) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  T* raw = p.get();
  std::lock_guard lk(mu);
  kept->push_back(std::shared_ptr<T>(std::move(p)));
  return raw;
}

}  // namespace

struct SubscriptionEntry {
  natsSubscription* handle = nullptr;
  std::shared_ptr<PublicationBroadcaster> broadcaster;
};

struct ReplyEntry {
  natsSubscription* handle = nullptr;
  ReplyCallback callback;
};

// Closure of one library subscription; it outlives the handle (see Keep).
struct SubscriptionContext {
  std::weak_ptr<Client::Impl> impl;
  std::string subject;
  std::atomic<std::uint64_t> counter{0};
  ReplyCallback callback;  // reply subscriptions only
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  explicit Impl(Tuning t) : tuning(t) {}

  Tuning tuning;

  mutable std::mutex mu;  // conn, subscriptions, replies, pending
  std::shared_ptr<natsConnection> conn;
  std::map<std::string, SubscriptionEntry> subscriptions;
  std::map<std::string, ReplyEntry> replies;
  std::vector<Publication> pending;

  std::mutex connectMu;   // one Connect at a time
  std::mutex callbackMu;  // connect, disconnect and close handling one at a time

  utils::Channel<bool> connectedChan{1};
  utils::Channel<bool> closedChan{1};

  std::once_flag started;

  // Closure of the connection callbacks (see Keep).
  std::weak_ptr<Impl>* anchor = nullptr;

  // Last: the connect task; its stop wakes the retry pause on teardown.
  tasks::TaskGroup tasks;

  bool Connected() const {
    std::lock_guard lk(mu);
    return conn && natsConnection_Status(conn.get()) == NATS_CONN_STATUS_CONNECTED;
  }

  // ---- connecting -------------------------------------------------------

  // announced runs after each attempt's first line.
  void Connect(const std::string& url, const std::string& cert, const std::string& key, const std::string& ca,
               const std::function<void()>& announced = {}) {
    std::lock_guard cl(connectMu);
    if (Connected()) {
      log::Info("Nats broker already connected");
      return;
    }
    for (;;) {
      if (tasks.StopRequested()) return;
      const bool tls = !cert.empty() && !key.empty() && !ca.empty();
      if (tls) {
        log::Info("Connecting with tls to Nats broker on", "url", url);
      } else {
        log::Info("Connecting without authentication to Nats broker", "url", url);
      }
      if (announced) announced();
      utils::Error err = Attempt(url, tls, cert, key, ca);
      if (!err) return;
      log::Warn("Failed to connect to Nats broker.", "Reason", err.message());
      if (!tasks::SleepFor(tasks.Token(), tuning.connectRetry)) return;
      log::Info("Retrying to connect to Nats broker...");
    }
  }

  utils::Error Attempt(const std::string& url, bool tls, const std::string& cert, const std::string& key,
                       const std::string& ca) {
    OpenLibrary();
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    if (s != NATS_OK) return utils::Error(LibraryErrorText(s));
    std::unique_ptr<natsOptions, void (*)(natsOptions*)> guard(opts, natsOptions_Destroy);

    const auto ms = [](std::chrono::milliseconds d) { return static_cast<int64_t>(d.count()); };
    s = natsOptions_SetURL(opts, url.c_str());
    if (s == NATS_OK) s = natsOptions_SetAllowReconnect(opts, true);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, tuning.maxReconnect);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, ms(tuning.reconnectWait));
    if (s == NATS_OK)
      s = natsOptions_SetReconnectJitter(opts, ms(tuning.reconnectJitter), ms(tuning.reconnectJitterTls));
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts, ms(tuning.connectTimeout));
    if (s == NATS_OK) s = natsOptions_SetPingInterval(opts, ms(tuning.pingInterval));
    if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts, tuning.maxPingsOut);
    if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, tuning.reconnectBufSize);
    if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(opts, false, nullptr, nullptr);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, &Impl::OnReconnected, anchor);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts, &Impl::OnDisconnected, anchor);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, &Impl::OnClosed, anchor);
    if (s == NATS_OK && tls) {
      // The library's TLS context offers TLS 1.2 and newer only.
      s = natsOptions_SetSecure(opts, true);
      if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(opts, ca.c_str());
      if (s == NATS_OK) s = natsOptions_LoadCertificatesChain(opts, cert.c_str(), key.c_str());
    }
    if (s != NATS_OK) return utils::Error(LibraryErrorText(s));

    // The library has no callback for the first connect; the connect handling
    // below runs under the callback lock so that the library's callbacks for
    // the new connection come after it.
    std::lock_guard cb(callbackMu);
    natsConnection* nc = nullptr;
    s = natsConnection_Connect(&nc, opts);
    if (s != NATS_OK) return utils::Error(LibraryErrorText(s));

    ++g_liveConnections;
    std::shared_ptr<natsConnection> fresh(nc, [](natsConnection* c) {
      natsConnection_Destroy(c);
      --g_liveConnections;
    });
    std::shared_ptr<natsConnection> old;
    {
      std::lock_guard lk(mu);
      old = std::exchange(conn, fresh);
    }
    old.reset();
    OnConnect();
    return {};
  }

  // started is set once the first attempt was announced (or the task ends
  // without one).
  void RunConnectTask(const Settings& s, std::promise<void>& started) {
    bool told = false;
    auto tell = [&] {
      if (!std::exchange(told, true)) started.set_value();
    };
    Connect(s.url, s.clientCertPath, s.clientKeyPath, s.caCertPath, tell);
    tell();
    while (closedChan.Receive()) {
      if (tasks.StopRequested()) return;
      log::Info("Nats client closed unexpectedly, restarting...");
      Connect(s.url, s.clientCertPath, s.clientKeyPath, s.caCertPath);
    }
  }

  // ---- library callbacks ------------------------------------------------

  static std::shared_ptr<Impl> From(void* closure) {
    auto* anchor = static_cast<std::weak_ptr<Impl>*>(closure);
    return anchor != nullptr ? anchor->lock() : nullptr;
  }

  static void OnReconnected(natsConnection*, void* closure) {
    auto impl = From(closure);
    if (!impl || impl->tasks.StopRequested()) return;
    std::lock_guard cb(impl->callbackMu);
    impl->OnConnect();
  }

  static void OnDisconnected(natsConnection* nc, void* closure) {
    auto impl = From(closure);
    if (!impl) return;
    std::lock_guard cb(impl->callbackMu);
    log::Warn("Got disconnected from Nats broker." + DisconnectReason(ConnectionError(nc)));
  }

  static void OnClosed(natsConnection* nc, void* closure) {
    auto impl = From(closure);
    if (!impl) return;
    std::lock_guard cb(impl->callbackMu);
    std::string line = "Nats broker connection closed.";
    const char* t = nullptr;
    if (natsConnection_GetLastError(nc, &t) != NATS_OK && t != nullptr && *t != '\0') {
      line += " Reason: " + utils::QuoteGo(t);
    }
    log::Info(line);
    impl->closedChan.TrySend(true);  // never waits; one pending restart is enough
  }

  // Runs with callbackMu held, on every connect and reconnect.
  void OnConnect() {
    log::Info("Nats broker connected");

    std::vector<std::string> subjects;
    std::vector<Publication> queued;
    std::vector<std::pair<std::string, ReplyCallback>> replyList;
    {
      std::lock_guard lk(mu);
      for (const auto& [subject, entry] : subscriptions) subjects.push_back(subject);
      queued.swap(pending);
      for (const auto& [subject, entry] : replies) replyList.emplace_back(subject, entry.callback);
    }

    if (!subjects.empty()) {
      for (const auto& s : subjects) Subscribe(s);
      log::Info("Readded the following subscriptions:", "subscriptions", utils::Join(subjects, ", "));
    }
    if (!queued.empty()) {
      std::vector<std::string> names;
      for (const auto& p : queued) {
        if (auto e = Publish(p.Subject, p.Message, p.Header.CorrelationId, p.Header.MessageVersion,
                             p.Header.ApplicationInstanceId))
          log::Error("failed to re-add publication " + p.Subject, e);
        names.push_back(p.Subject);
      }
      log::Info("Re-added the following publications:", "publications", utils::Join(names, ", "));
    }
    if (!replyList.empty()) {
      std::vector<std::string> names;
      for (auto& [subject, callback] : replyList) {
        if (auto e = Reply(subject, callback)) log::Error("failed to re-add reply " + subject, e);
        names.push_back(subject);
      }
      log::Info("Re-added the following replies:", "replies", utils::Join(names, ", "));
    }
    if (!subjects.empty() || !replyList.empty()) {
      // Whoever learns of the connection may rely on the broker knowing
      // the restored interest already.
      std::shared_ptr<natsConnection> c;
      {
        std::lock_guard lk(mu);
        c = conn;
      }
      // A flush that times out only means the broker confirms later.
      if (c) (void)natsConnection_FlushTimeout(c.get(), static_cast<int64_t>(tuning.connectTimeout.count()));
    }
    connectedChan.TrySend(true);
  }

  // ---- messages ---------------------------------------------------------

  SubscriptionContext* NewContext(const std::string& subject, ReplyCallback callback = {}) {
    auto* ctx = Keep(std::make_unique<SubscriptionContext>());
    ctx->impl = weak_from_this();
    ctx->subject = subject;
    ctx->callback = std::move(callback);
    return ctx;
  }

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* ctx = static_cast<SubscriptionContext*>(closure);
    auto impl = ctx->impl.lock();
    if (!impl) {
      natsMsg_Destroy(msg);
      return;
    }
    const std::uint64_t index = ++ctx->counter;
    Publication p;
    p.Subject = natsMsg_GetSubject(msg);
    p.Message = Payload(msg);
    p.Header = ExtractNatsHeader(msg);
    natsMsg_Destroy(msg);
    log::Info("Subscriber received message", "index", index, "subject", p.Subject, "data", p.Message);

    std::shared_ptr<PublicationBroadcaster> hub;
    {
      std::lock_guard lk(impl->mu);
      auto it = impl->subscriptions.find(ctx->subject);
      if (it != impl->subscriptions.end()) hub = it->second.broadcaster;
    }
    if (hub) hub->Broadcast(std::move(p));
  }

  static void OnRequest(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
    auto* ctx = static_cast<SubscriptionContext*>(closure);
    auto impl = ctx->impl.lock();
    if (!impl || !ctx->callback) {
      natsMsg_Destroy(msg);
      return;
    }
    const std::string payload = Payload(msg);
    log::Info("Replier received a message: " + payload + ". Sending response...");
    const Header header = ExtractNatsHeader(msg);
    const char* replyTo = natsMsg_GetReply(msg);
    const std::string replySubject = replyTo != nullptr ? replyTo : "";
    natsMsg_Destroy(msg);

    ReplyAnswer answer = ctx->callback(payload, header);
    if (replySubject.empty()) return;
    natsMsg* out = CreateNatsMessage(replySubject, answer.Payload, answer.CorrelationId, answer.MessageVersion,
                                     answer.ApplicationInstanceId);
    if (out == nullptr) return;
    (void)natsConnection_PublishMsg(nc, out);  // a failed answer is the requester's time-out
    natsMsg_Destroy(out);
  }

  SubscribeResult Subscribe(const std::string& subject) {
    std::lock_guard lk(mu);
    auto it = subscriptions.find(subject);
    if (it == subscriptions.end()) {
      log::Info("No previous subscription found for. Initializing broadcaster.", "subject", subject);
      it = subscriptions.emplace(subject, SubscriptionEntry{nullptr, PublicationBroadcaster::New()}).first;
    }
    log::Info("Subscribing on", "subject", subject);
    utils::Error err;
    SubscriptionEntry& e = it->second;
    if (e.handle == nullptr || !natsSubscription_IsValid(e.handle)) {
      if (e.handle != nullptr) {
        natsSubscription_Destroy(e.handle);
        e.handle = nullptr;
      }
      if (!conn) {
        err = utils::Error(kNotConnected);
      } else {
        natsSubscription* h = nullptr;
        natsStatus s = natsConnection_Subscribe(&h, conn.get(), subject.c_str(), &Impl::OnMessage, NewContext(subject));
        if (s != NATS_OK) {
          err = utils::Error(LibraryErrorText(s));
        } else {
          e.handle = h;
        }
      }
    }
    return SubscribeResult{e.broadcaster, err};
  }

  utils::Result<Publication> Request(const std::string& subject, const std::string& payload, const std::string& cid,
                                     const std::string& version, const std::string& appId, const HeaderV2& v2,
                                     std::chrono::milliseconds timeout) {
    const bool withV2 = v2.HeaderVersion == "2.0.0";
    std::shared_ptr<natsConnection> c;
    {
      std::lock_guard lk(mu);
      c = conn;
    }
    if (!c || natsConnection_Status(c.get()) != NATS_CONN_STATUS_CONNECTED) {
      return utils::Error("failed to request, not connected to nats broker");
    }
    log::Info("Requesting...");
    natsMsg* m = CreateNatsMessage(subject, payload, cid, version, appId,
                                   withV2 ? std::optional<std::string>(v2.HeaderVersion) : std::nullopt,
                                   withV2 ? std::optional<std::string>(v2.MessageId) : std::nullopt);
    if (m == nullptr) {
      utils::Error e("failed to create nats message");
      log::Error("Nats request failed", e);
      return e;
    }
    natsMsg* reply = nullptr;
    natsStatus s = natsConnection_RequestMsg(&reply, c.get(), m, static_cast<int64_t>(timeout.count()));
    natsMsg_Destroy(m);
    if (s != NATS_OK) {
      utils::Error e(LibraryErrorText(s));
      log::Error("Nats request failed", e);
      return e;
    }
    log::Info("Requester received response");
    Publication p;
    p.Subject = natsMsg_GetSubject(reply);
    p.Message = Payload(reply);
    p.Header = ExtractNatsHeader(reply);
    natsMsg_Destroy(reply);
    return p;
  }

  utils::Error Publish(const std::string& subject, const std::string& payload, const std::string& cid,
                       const std::string& version, const std::string& appId) {
    std::shared_ptr<natsConnection> c;
    {
      std::lock_guard lk(mu);
      if (!conn || natsConnection_Status(conn.get()) != NATS_CONN_STATUS_CONNECTED) {
        Publication p;
        p.Subject = subject;
        p.Message = payload;
        p.Header.CorrelationId = cid;
        p.Header.MessageVersion = version;
        p.Header.ApplicationInstanceId = appId;
        pending.push_back(std::move(p));
        return utils::Error(kNotConnected);
      }
      c = conn;
    }
    log::Info("Publishing on:", "subject", subject, "message", payload);
    natsMsg* m = CreateNatsMessage(subject, payload, cid, version, appId);
    if (m == nullptr) return utils::Error("failed to create nats message");
    natsStatus s = natsConnection_PublishMsg(c.get(), m);
    natsMsg_Destroy(m);
    return s == NATS_OK ? utils::Error() : utils::Error(LibraryErrorText(s));
  }

  utils::Error Reply(const std::string& subject, ReplyCallback callback) {
    std::lock_guard lk(mu);
    auto it = replies.find(subject);
    if (it != replies.end() && it->second.handle != nullptr) {
      // Destroyed either way; a failed unsubscribe means the connection has dropped it already.
      (void)natsSubscription_Unsubscribe(it->second.handle);
      natsSubscription_Destroy(it->second.handle);
      it->second.handle = nullptr;
    }
    log::Info("Subscribing with reply on", "subject", subject);
    natsSubscription* h = nullptr;
    utils::Error err;
    if (!conn) {
      err = utils::Error(kNotConnected);
    } else {
      natsStatus s =
          natsConnection_Subscribe(&h, conn.get(), subject.c_str(), &Impl::OnRequest, NewContext(subject, callback));
      if (s != NATS_OK) {
        err = utils::Error(LibraryErrorText(s));
        h = nullptr;
      }
    }
    replies[subject] = ReplyEntry{h, std::move(callback)};
    return err;
  }

  void Shutdown() {
    tasks.RequestStop();
    closedChan.Close();
    tasks.Wait();
    std::shared_ptr<natsConnection> c;
    std::vector<natsSubscription*> handles;
    {
      std::lock_guard lk(mu);
      c = std::move(conn);
      for (auto& [s, e] : subscriptions) {
        if (e.handle != nullptr) handles.push_back(std::exchange(e.handle, nullptr));
      }
      for (auto& [s, e] : replies) {
        if (e.handle != nullptr) handles.push_back(std::exchange(e.handle, nullptr));
      }
    }
    if (c) natsConnection_Close(c.get());
    for (auto* h : handles) natsSubscription_Destroy(h);
  }
};

namespace {

void StopProcessClient() {
  if (Client::Impl* impl = g_processClient.exchange(nullptr)) impl->Shutdown();
}

}  // namespace

// ---- Client -------------------------------------------------------------

// Not make_shared: the kept anchor's weak reference must not hold on to the
// whole object's memory.
Client::Client(Tuning tuning) : impl_(new Impl(tuning)) {
  impl_->anchor = Keep(std::make_unique<std::weak_ptr<Impl>>(impl_));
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
    OpenLibrary();
    instance = new Client();  // process-wide, never destroyed
    g_processClient.store(instance->impl_.get());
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
