#pragma once
// The inside of the NATS client, shared by its three parts: connecting and
// the connection's callbacks (connect.cpp), subscriptions and publishing
// (subscriptions.cpp), replies and requests (replies.cpp). nats.cpp keeps
// the library's lifetime, the message headers and the public face.
#include <nats/nats.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/nats/nats.h"
#include "internal/tasks/taskgroup.h"
#include "internal/utils/channel.h"

namespace olvaris::nats {

namespace detail {

inline constexpr const char* kNotConnected = "not connected to Nats broker";

// Opens the library once and registers its clean-up at exit.
void OpenLibrary();
// Takes a new connection into the count of live connections that the
// clean-up at exit waits for; the handle destroys it.
std::shared_ptr<natsConnection> OwnConnection(natsConnection* nc);

// The library's own description of the failure that just happened on this
// thread, without its "(file.c:123): " location prefix; the status text when
// there is none.
std::string LibraryErrorText(natsStatus s);
std::string Payload(natsMsg* m);
// The connection's error as a disconnect reason. The library keeps no error
// when the broker simply went away (end of file on the socket), so a live
// connection without one is reported as "EOF"; a connection closed by us has
// none.
std::optional<std::string> ConnectionError(natsConnection* nc);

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

}  // namespace detail

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  explicit Impl(Tuning t) : tuning(t) {}

  Tuning tuning;

  mutable std::mutex mu;  // conn, subscriptions, replies, pending
  std::shared_ptr<natsConnection> conn;
  std::map<std::string, detail::SubscriptionEntry> subscriptions;
  std::map<std::string, detail::ReplyEntry> replies;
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

  // ---- connecting (connect.cpp) -----------------------------------------

  bool Connected() const;
  // Blocks until connected, retrying after every failure, or until the
  // client is torn down; `announced` runs after each attempt's first line.
  void Connect(const std::string& url, const std::string& cert, const std::string& key, const std::string& ca,
               const std::function<void()>& announced = {});
  utils::Error Attempt(const std::string& url, bool tls, const std::string& cert, const std::string& key,
                       const std::string& ca);
  // started is set once the first attempt was announced (or the task ends
  // without one).
  void RunConnectTask(const Settings& s, std::promise<void>& started);
  void Shutdown();

  // The library's connection callbacks.
  static std::shared_ptr<Impl> From(void* closure);
  static void OnReconnected(natsConnection*, void* closure);
  static void OnDisconnected(natsConnection* nc, void* closure);
  static void OnClosed(natsConnection* nc, void* closure);
  // Runs with callbackMu held, on every connect and reconnect: restores the
  // subscriptions and replies and sends what was queued.
  void OnConnect();

  // ---- subscriptions and publishing (subscriptions.cpp) ------------------

  detail::SubscriptionContext* NewContext(const std::string& subject, ReplyCallback callback = {});
  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  SubscribeResult Subscribe(const std::string& subject);
  utils::Error Publish(const std::string& subject, const std::string& payload, const std::string& cid,
                       const std::string& version, const std::string& appId);

  // ---- replies and requests (replies.cpp) --------------------------------

  static void OnRequest(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure);
  utils::Error Reply(const std::string& subject, ReplyCallback callback);
  utils::Result<Publication> Request(const std::string& subject, const std::string& payload, const std::string& cid,
                                     const std::string& version, const std::string& appId, const HeaderV2& v2,
                                     std::chrono::milliseconds timeout);
};

}  // namespace olvaris::nats
