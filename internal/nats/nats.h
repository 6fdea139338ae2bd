#pragma once
// The process-wide client of the Stavelin server's NATS broker: a connect task
// that keeps trying until the broker answers and starts over whenever the
// library gives a connection up, subscriptions and reply handlers that are
// restored on every (re)connect, a queue for what is published while
// disconnected, and the component's own message headers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/nats/broadcaster/broadcaster.h"
#include "internal/utils/channel.h"
#include "internal/utils/error.h"

namespace olvaris::nats {

// The component's header fields of one message.
struct Header {
  std::string ApplicationInstanceId;
  std::string CorrelationId;
  std::optional<std::string> HeaderVersion;
  std::optional<std::string> MessageId;
  std::string MessageVersion;
};

// The extra header fields of a request; sent only for header version "2.0.0".
struct HeaderV2 {
  std::string HeaderVersion;
  std::string MessageId;
};

// A received message. For the answer of a request, `subject` is the reply
// subject it came back on.
struct Publication {
  std::string Subject;
  std::string Message;
  nats::Header Header;
};

using PublicationBroadcaster = broadcaster::Broadcaster<Publication>;

// What a reply handler answers with.
struct ReplyAnswer {
  std::string payload;
  std::string CorrelationId;
  std::string MessageVersion;
  std::string ApplicationInstanceId;
};
using ReplyCallback = std::function<ReplyAnswer(const std::string& payload, const Header& header)>;

// Subscribe gives the subject's hub even when subscribing failed; the subject
// stays registered and the next connect subscribes it.
struct SubscribeResult {
  std::shared_ptr<PublicationBroadcaster> broadcaster;
  utils::Error error;
};

// Where the connect task connects. TLS with a client certificate is used only
// when all three paths are set.
struct Settings {
  std::string url;
  std::string clientCertPath;
  std::string clientKeyPath;
  std::string caCertPath;
};

// Timing of the client; the defaults are the production values, tests
// shorten them.
struct Tuning {
  std::chrono::milliseconds connectRetry{10000};  // pause after a failed Connect attempt
  int maxReconnect = 60;
  std::chrono::milliseconds reconnectWait{2000};
  std::chrono::milliseconds reconnectJitter{100};
  std::chrono::milliseconds reconnectJitterTls{1000};
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds pingInterval{120000};
  int maxPingsOut = 2;
  int reconnectBufSize = 8388608;
  std::chrono::milliseconds requestTimeout{5000};
};

class Client {
 public:
  explicit Client(Tuning tuning = {});
  // Stops the connect task and closes the connection. The process-wide
  // client is never destroyed; tests make and drop their own.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the connect task once: Connect with `settings`, then connect anew
  // every time the library reports the connection closed. Returns once the
  // task has logged its first attempt.
  void Start(Settings settings);

  // Blocks until connected (retrying after every failure, forever) or the
  // client is torn down.
  void Connect(const std::string& url, const std::string& clientCertPath, const std::string& clientKeyPath,
               const std::string& caCertPath);

  SubscribeResult Subscribe(const std::string& subject);

  // One request; the answer is awaited at most `requestTimeout` (5 s).
  utils::Result<Publication> Request(const std::string& subject, const std::string& payload,
                                     const std::string& correlationId, const std::string& messageVersion,
                                     const std::string& applicationInstanceId, const HeaderV2& headerV2);
  // The same with another limit for the answer.
  utils::Result<Publication> Request(const std::string& subject, const std::string& payload,
                                     const std::string& correlationId, const std::string& messageVersion,
                                     const std::string& applicationInstanceId, const HeaderV2& headerV2,
                                     std::chrono::milliseconds timeout);

  // Publishes now when connected; otherwise queues the message for the next
  // connect and returns "not connected to Nats broker".
  utils::Error Publish(const std::string& subject, const std::string& payload, const std::string& correlationId,
                       const std::string& messageVersion, const std::string& applicationInstanceId);

  // Answers requests on `subject` with `callback`; re-registered on every connect.
  utils::Error Reply(const std::string& subject, ReplyCallback callback);

  // Waits at most `timeout` for the flag set once a connection was made.
  bool WaitConnected(std::chrono::milliseconds timeout);

  bool IsConnected() const;

  struct Impl;

 private:
  friend Client& Setup(const Settings& settings);
  std::shared_ptr<Impl> impl_;
};

// The process-wide client: the first call makes it and starts its connect
// task with `settings`; later calls return the same client and start nothing.
// A program that returns from main stops the task at exit.
Client& Setup(const Settings& settings);
// The same with the broker address and certificate paths of env.json.
Client& Setup();

}  // namespace olvaris::nats
