#pragma once
// One WebSocket connection of the GraphQL endpoint: Beast's async session
// on the connection's strand, with one serialised writer (a bounded queue),
// the keep-alive timer and the operations the client started. The two
// sub-protocols differ only in their messages, which subclasses give.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/graphql/transport_detail.h"

namespace olvaris::graphql::detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // protocol: the Sec-WebSocket-Protocol answered ("" for none).
  Session(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade, std::string protocol,
          gqlengine::Context ctx);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the handshake, then reads until the connection ends.
  void Run();

 protected:
  // Everything below runs on the connection's strand.
  virtual void OnText(std::string_view text) = 0;
  virtual std::string KeepAliveMessage() const = 0;
  virtual std::string NextMessage(const std::string& id, const std::string& response) const = 0;
  virtual std::string CompleteMessage(const std::string& id) const = 0;
  // The operation failed before it ran (parse, validation, variables).
  virtual std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const = 0;

  // Queues one text message; a full queue drops the connection.
  void Send(std::string message);
  // Ends every operation and closes with this code once the queue is written.
  void Close(std::uint16_t code, std::string_view reason);
  // From now on a keep-alive message goes out at every interval.
  void StartKeepAlive();
  // Starts the operation under `id`; false when the id is in use.
  bool StartOperation(const std::string& id, gqlengine::Request request);
  // Ends the operation; nothing more is sent for it.
  void StopOperation(const std::string& id);

 private:
  struct Running {
    gqlengine::Context ctx;
    std::uint64_t serial = 0;
  };
  using ResponseProducer = graphql::ResponseProducer;

  void OnAccept(boost::beast::error_code ec);
  void read();
  void OnRead(boost::beast::error_code ec);
  void tick();
  void WriteNext();
  void OnWrite(boost::beast::error_code ec);
  void SendClose();
  void abort(std::string_view why);
  void finish();
  bool active(const std::string& id, std::uint64_t serial) const;

  // On a pool thread. True when a subscription's stream took the operation
  // over (and `self` with it).
  static bool runOperation(std::shared_ptr<Session>& self, const std::string& id, std::uint64_t serial,
                           gqlengine::Context ctx, gqlengine::Request request);
  // On a pool thread: a query or mutation.
  void pump(const std::string& id, std::uint64_t serial, const gqlengine::Context& ctx, ResponseProducer producer);
  void deliver(const std::string& id, std::uint64_t serial, std::string message, bool last);

  std::shared_ptr<Endpoint> ep_;
  http::WebSocket ws_;
  http::Request upgrade_;
  std::string protocol_;
  gqlengine::Context ctx_;  // the upgrade request's
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;

  std::deque<std::string> queue_;
  std::size_t queued_ = 0;  // bytes in queue_
  bool writing_ = false;
  std::chrono::steady_clock::time_point writeStarted_;

  bool keepAlive_ = false;
  bool closing_ = false;       // Close called: no new input is handled
  bool closePending_ = false;  // the close frame waits for the queue
  bool closeSent_ = false;
  boost::beast::websocket::close_reason closeReason_;
  bool finished_ = false;

  std::map<std::string, Running, std::less<>> ops_;
  std::uint64_t serial_ = 0;
};

// The sessions of the two sub-protocols ("graphql-ws" also serves clients
// that ask for neither).
std::shared_ptr<Session> NewGraphqlTransportWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws,
                                                      http::Request upgrade, gqlengine::Context ctx);
std::shared_ptr<Session> NewGraphqlWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade,
                                             std::string protocol, gqlengine::Context ctx);

}  // namespace olvaris::graphql::detail
