// Subscriptions, their messages and publishing (queued while disconnected).
#include "internal/nats/detail/client.h"

#include "internal/log/log.h"
#include "internal/nats/detail/message.h"
#include "internal/utils/strings.h"

namespace olvaris::nats {

using detail::CreateNatsMessage;
using detail::ExtractNatsHeader;
using detail::kNotConnected;
using detail::LibraryErrorText;
using detail::Payload;
using detail::SubscriptionContext;
using detail::SubscriptionEntry;

// The context is handed to detail::Keep, and its raw pointer becomes the library closure. The weak
// Impl pointer lets callbacks detect that the client is gone.
SubscriptionContext* Client::Impl::NewContext(const std::string& subject, ReplyCallback callback) {
  auto* ctx = detail::Keep(std::make_unique<SubscriptionContext>());
  ctx->impl = weak_from_this();
  ctx->subject = subject;
  ctx->callback = std::move(callback);
  return ctx;
}

// Callback for plain subscriptions; it uses the subject of the shared context layout and ignores
// its callback.
void Client::Impl::OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* ctx = static_cast<SubscriptionContext*>(closure);
  auto impl = ctx->impl.lock();
  if (!impl) {
    natsMsg_Destroy(msg);
    return;
  }
  // A per-context count starting at 1, used only in the log line.
  const std::uint64_t index = ++ctx->counter;
  Publication p;
  p.Subject = natsMsg_GetSubject(msg);
  p.Message = Payload(msg);
  p.Header = ExtractNatsHeader(msg);
  natsMsg_Destroy(msg);
  log::Info("Subscriber received message", "index", index, "subject", p.Subject, "data", p.Message);

  // The broadcaster is looked up by subject under mu, but Broadcast runs after the lock is
  // released, so subscriber handlers never run under the client lock.
  std::shared_ptr<PublicationBroadcaster> hub;
  {
    std::lock_guard lk(impl->mu);
    auto it = impl->subscriptions.find(ctx->subject);
    if (it != impl->subscriptions.end()) hub = it->second.broadcaster;
  }
  if (hub) hub->Broadcast(std::move(p));
}

// Each subject keeps one broadcaster for the life of Impl, reused on every call; only a missing or
// invalid handle is replaced.
SubscribeResult Client::Impl::Subscribe(const std::string& subject) {
  std::lock_guard lk(mu);
  auto it = subscriptions.find(subject);
  if (it == subscriptions.end()) {
    log::Info("No previous subscription found for. Initializing broadcaster.", "subject", subject);
    it = subscriptions.emplace(subject, SubscriptionEntry{nullptr, PublicationBroadcaster::New()}).first;
  }
  log::Info("Subscribing on", "subject", subject);
  utils::Error err;
  SubscriptionEntry& e = it->second;
  // A still-valid handle is kept, so repeated Subscribe calls do not add a second delivery path.
  if (e.handle == nullptr || !natsSubscription_IsValid(e.handle)) {
    if (e.handle != nullptr) {
      natsSubscription_Destroy(e.handle);
      e.handle = nullptr;
    }
    if (!conn) {
      err = utils::Error(kNotConnected);
    } else {
      natsSubscription* h = nullptr;
      // On failure e.handle stays null, so the next Subscribe for this subject tries again.
      natsStatus s = natsConnection_Subscribe(&h, conn.get(), subject.c_str(), &Impl::OnMessage, NewContext(subject));
      if (s != NATS_OK) {
        err = utils::Error(LibraryErrorText(s));
      } else {
        e.handle = h;
      }
    }
  }
  // The broadcaster is returned even with an error, so callers can hold it before a connection
  // exists.
  return SubscribeResult{e.broadcaster, err};
}

utils::Error Client::Impl::Publish(const std::string& subject, const std::string& payload, const std::string& cid,
                                   const std::string& version, const std::string& appId) {
  std::shared_ptr<natsConnection> c;
  {
    std::lock_guard lk(mu);
    // While disconnected the publication is queued in pending with its base headers, and the
    // caller still receives kNotConnected.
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
    // The connection is copied so the publish runs outside mu.
    c = conn;
  }
  log::Info("Publishing on:", "subject", subject, "message", payload);
  natsMsg* m = CreateNatsMessage(subject, payload, cid, version, appId);
  if (m == nullptr) return utils::Error("failed to create nats message");
  natsStatus s = natsConnection_PublishMsg(c.get(), m);
  natsMsg_Destroy(m);
  return s == NATS_OK ? utils::Error() : utils::Error(LibraryErrorText(s));
}

}  // namespace olvaris::nats
