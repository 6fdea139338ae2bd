// Replies to the broker's requests and requests of our own.
#include "internal/nats/detail/client.h"

#include "internal/log/log.h"
#include "internal/nats/detail/message.h"

namespace olvaris::nats {

// Library callback for Reply subscriptions, with the SubscriptionContext from NewContext as its
// closure. The callback owns msg, so each path destroys it.
void Client::Impl::OnRequest(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
  auto* ctx = static_cast<detail::SubscriptionContext*>(closure);
  auto impl = ctx->impl.lock();
  // A dead Impl or an empty callback leaves the request unanswered, and the requester then runs
  // into its own timeout.
  if (!impl || !ctx->callback) {
    natsMsg_Destroy(msg);
    return;
  }
  // Payload, header and reply subject are copied out before natsMsg_Destroy, so the user callback
  // runs without any library message held.
  const std::string payload = detail::Payload(msg);
  log::Info("Replier received a message: " + payload + ". Sending response...");
  const Header header = detail::ExtractNatsHeader(msg);
  const char* replyTo = natsMsg_GetReply(msg);
  const std::string replySubject = replyTo != nullptr ? replyTo : "";
  natsMsg_Destroy(msg);

  ReplyAnswer answer = ctx->callback(payload, header);
  // A message without a reply subject (a plain publish) still runs the callback, but nothing is
  // sent back.
  if (replySubject.empty()) return;
  // The answer carries only the three base headers; headerVersion and messageId are never written
  // on replies.
  natsMsg* out = detail::CreateNatsMessage(replySubject, answer.payload, answer.CorrelationId, answer.MessageVersion,
                                           answer.ApplicationInstanceId);
  if (out == nullptr) return;
  (void)natsConnection_PublishMsg(nc, out);  // a failed answer is the requester's time-out
  natsMsg_Destroy(out);
}

// Registering a subject again first removes the old subscription, so each subject has at most one
// live handle.
utils::Error Client::Impl::Reply(const std::string& subject, ReplyCallback callback) {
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
  // With no connection the entry is still stored below with a null handle, which keeps the
  // callback.
  if (!conn) {
    err = utils::Error(detail::kNotConnected);
  } else {
    natsStatus s =
        natsConnection_Subscribe(&h, conn.get(), subject.c_str(), &Impl::OnRequest, NewContext(subject, callback));
    if (s != NATS_OK) {
      err = utils::Error(detail::LibraryErrorText(s));
      h = nullptr;
    }
  }
  // This overwrites any earlier entry for the subject; err tells whether the stored handle is
  // live.
  replies[subject] = detail::ReplyEntry{h, std::move(callback)};
  return err;
}

utils::Result<Publication> Client::Impl::Request(const std::string& subject, const std::string& payload,
                                                 const std::string& cid, const std::string& version,
                                                 const std::string& appId, const HeaderV2& v2,
                                                 std::chrono::milliseconds timeout) {
  // The extra headers are sent only for the exact version "2.0.0"; HeaderV2{"2.1.0","m"} sends the
  // base headers only.
  const bool withV2 = v2.HeaderVersion == "2.0.0";
  std::shared_ptr<natsConnection> c;
  {
    // The shared_ptr is copied under mu, which keeps the connection alive through the blocking
    // request without holding the lock.
    std::lock_guard lk(mu);
    c = conn;
  }
  // The status is checked as well as the pointer, so a connection that is reconnecting fails at
  // once rather than after the timeout.
  if (!c || natsConnection_Status(c.get()) != NATS_CONN_STATUS_CONNECTED) {
    return utils::Error("failed to request, not connected to nats broker");
  }
  log::Info("Requesting...");
  natsMsg* m = detail::CreateNatsMessage(subject, payload, cid, version, appId,
                                         withV2 ? std::optional<std::string>(v2.HeaderVersion) : std::nullopt,
                                         withV2 ? std::optional<std::string>(v2.MessageId) : std::nullopt);
  if (m == nullptr) {
    utils::Error e("failed to create nats message");
    log::Error("Nats request failed", e);
    return e;
  }
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_RequestMsg(&reply, c.get(), m, static_cast<int64_t>(timeout.count()));
  // The request message is destroyed whatever the outcome; reply is only set when s is NATS_OK.
  natsMsg_Destroy(m);
  if (s != NATS_OK) {
    utils::Error e(detail::LibraryErrorText(s));
    log::Error("Nats request failed", e);
    return e;
  }
  log::Info("Requester received response");
  Publication p;
  // This is the reply message's own subject, not the subject that was requested.
  p.Subject = natsMsg_GetSubject(reply);
  p.Message = detail::Payload(reply);
  p.Header = detail::ExtractNatsHeader(reply);
  natsMsg_Destroy(reply);
  return p;
}

}  // namespace olvaris::nats
