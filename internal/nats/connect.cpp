// Connecting: the connect task, its retries and the connection's callbacks.
#include "internal/nats/detail/client.h"

#include "internal/log/log.h"
#include "internal/nats/detail/message.h"
#include "internal/utils/strings.h"

namespace olvaris::nats {

using detail::ConnectionError;
using detail::CreateNatsMessage;
using detail::DisconnectReason;
using detail::ExtractNatsHeader;
using detail::LibraryErrorText;
using detail::OpenLibrary;

// True only while a connection exists and the library reports it as connected; a reconnecting or
// closed connection counts as not connected.
bool Client::Impl::Connected() const {
  std::lock_guard lk(mu);
  return conn && natsConnection_Status(conn.get()) == NATS_CONN_STATUS_CONNECTED;
}

// connectMu lets only one Connect run at a time. It loops until an attempt succeeds or a stop is
// requested, waiting tuning.connectRetry between attempts. announced runs before each attempt.
void Client::Impl::Connect(const std::string& url, const std::string& cert, const std::string& key,
                           const std::string& ca, const std::function<void()>& announced) {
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
    // A false result from SleepFor ends the loop without another attempt.
    if (!tasks::SleepFor(tasks.Token(), tuning.connectRetry)) return;
    log::Info("Retrying to connect to Nats broker...");
  }
}

utils::Error Client::Impl::Attempt(const std::string& url, bool tls, const std::string& cert, const std::string& key,
                                   const std::string& ca) {
  // The option calls below run in order and stop at the first failure, whose status becomes the
  // returned error. guard destroys the options on every return path.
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
  if (s == NATS_OK) s = natsOptions_SetReconnectJitter(opts, ms(tuning.reconnectJitter), ms(tuning.reconnectJitterTls));
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, ms(tuning.connectTimeout));
  if (s == NATS_OK) s = natsOptions_SetPingInterval(opts, ms(tuning.pingInterval));
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts, tuning.maxPingsOut);
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, tuning.reconnectBufSize);
  // The library makes one attempt for the first connect, and Connect's loop does the retrying.
  // Reconnects after a lost connection are left to the library, within the limits set above.
  if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(opts, false, nullptr, nullptr);
  // Each callback gets anchor as its closure, and From turns it back into the Impl, or into
  // nothing once the Impl is gone.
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

  std::shared_ptr<natsConnection> fresh = detail::OwnConnection(nc);
  std::shared_ptr<natsConnection> old;
  {
    std::lock_guard lk(mu);
    // conn goes straight from the old connection to the new one under mu, and the old one is
    // released after the lock is left.
    old = std::exchange(conn, fresh);
  }
  old.reset();
  OnConnect();
  return {};
}

// started is set exactly once. That happens before the first attempt through announced, or after
// Connect returns if it never attempted (already connected, or a stop was requested). Afterwards
// each value OnClosed puts on closedChan triggers a fresh Connect, until Receive yields nothing
// after Shutdown closes the channel or a stop is requested.
void Client::Impl::RunConnectTask(const Settings& s, std::promise<void>& started) {
  bool told = false;
  auto tell = [&] {
    if (!std::exchange(told, true)) started.set_value();
  };
  Connect(s.url, s.clientCertPath, s.clientKeyPath, s.caCertPath, tell);
  tell();
  while (closedChan.Receive()) {
    if (tasks.StopRequested()) return;
    log::Info("Nats client closed unexpectedly, restarting...");
    // No announce here, because the promise is already set.
    Connect(s.url, s.clientCertPath, s.clientKeyPath, s.caCertPath);
  }
}

std::shared_ptr<Client::Impl> Client::Impl::From(void* closure) {
  auto* anchor = static_cast<std::weak_ptr<Impl>*>(closure);
  return anchor != nullptr ? anchor->lock() : nullptr;
}

void Client::Impl::OnReconnected(natsConnection*, void* closure) {
  auto impl = From(closure);
  // Reconnects during shutdown are ignored, so nothing is restored on a connection that is being
  // taken down.
  if (!impl || impl->tasks.StopRequested()) return;
  // callbackMu makes this wait until an Attempt in progress has finished its own OnConnect.
  std::lock_guard cb(impl->callbackMu);
  impl->OnConnect();
}

void Client::Impl::OnDisconnected(natsConnection* nc, void* closure) {
  auto impl = From(closure);
  if (!impl) return;
  std::lock_guard cb(impl->callbackMu);
  log::Warn("Got disconnected from Nats broker." + DisconnectReason(ConnectionError(nc)));
}

void Client::Impl::OnClosed(natsConnection* nc, void* closure) {
  auto impl = From(closure);
  if (!impl) return;
  std::lock_guard cb(impl->callbackMu);
  std::string line = "Nats broker connection closed.";
  const char* t = nullptr;
  // Only a non-OK last error that has text is added to the line.
  if (natsConnection_GetLastError(nc, &t) != NATS_OK && t != nullptr && *t != '\0') {
    line += " Reason: " + utils::QuoteGo(t);
  }
  log::Info(line);
  impl->closedChan.TrySend(true);  // never waits; one pending restart is enough
}

// Copies the subscription and reply lists and takes over the whole pending queue under mu. It then
// replays them without holding mu, through the same Subscribe, Publish and Reply calls.
void Client::Impl::OnConnect() {
  log::Info("Nats broker connected");

  std::vector<std::string> subjects;
  std::vector<Publication> queued;
  std::vector<std::pair<std::string, ReplyCallback>> replyList;
  {
    std::lock_guard lk(mu);
    for (const auto& [subject, entry] : subscriptions) subjects.push_back(subject);
    // swap empties pending, so this pass sends each queued publication at most once. A publication
    // that fails is logged and is not put back here.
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
  // This is only an offer: it reaches a receiver waiting at that moment or free buffer room, and
  // otherwise it is lost.
  connectedChan.TrySend(true);
}

// Stop is requested and closedChan closed so that RunConnectTask's loop ends, and the task group
// is waited for before conn is taken, so no task can install a new connection afterwards.
// Subscription handles are detached under mu and destroyed only after the connection is closed.
void Client::Impl::Shutdown() {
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

}  // namespace olvaris::nats
