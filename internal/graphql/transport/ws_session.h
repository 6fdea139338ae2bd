#pragma once
// One WebSocket connection of the GraphQL endpoint: Beast's async session
// on the connection's strand, with one serialised writer (a bounded queue),
// the keep-alive timer, the periodic check that the token keeps its right,
// and the operations the client started (bounded in number, and in what is
// read but not yet run). The two sub-protocols differ only in their
// messages, which subclasses give.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/graphql/transport/transport_detail.h"
#include "internal/graphql/transport/ws_messages.h"

namespace olvaris::graphql::detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // protocol: the Sec-WebSocket-Protocol answered ("" for none); address:
  // the client address whose slot (Endpoint::TakeAddressSlot) the session
  // gives back when it goes.
  Session(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade, std::string protocol,
          gqlengine::Context ctx, std::string address);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the handshake, then reads until the connection ends.
  void Run();

 protected:
  // Everything below runs on the connection's strand.
  virtual void OnText(std::string_view text) = 0;
  virtual std::string KeepAliveMessage() const = 0;
  // An operation's response; the text stays shared with the other
  // operations that got it.
  virtual WsFrame NextMessage(const std::string& id, gqlengine::ResponseText response) const = 0;
  virtual std::string CompleteMessage(const std::string& id) const = 0;
  // The operation failed before it ran (parse, validation, variables).
  virtual std::string ErrorMessage(const std::string& id, const gqlengine::ErrorList& errors) const = 0;

  // Queues one text message; a full queue drops the connection.
  void Send(std::string message) { Send(WsFrame{std::move(message), nullptr}); }
  void Send(WsFrame message);
  // Ends every operation and closes with this code once the queue is written.
  void Close(std::uint16_t code, std::string_view reason);
  // From now on a keep-alive message goes out at every interval.
  void StartKeepAlive();
  // Starts the operation under `id`; false when the id is in use. Past the
  // active operations' bound the operation gets an error message instead
  // (true); a stopping endpoint closes the socket (true).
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
  void Read();
  void OnRead(boost::beast::error_code ec);
  void Tick();
  void WriteNext();
  void Cork(bool on);
  void OnWrite(boost::beast::error_code ec);
  bool InputFull() const;
  void OperationRan(std::size_t bytes);
  void ScheduleAccessCheck();
  void CheckAccess();
  void SendClose();
  void Abort(std::string_view why);
  void Finish();
  bool Active(const std::string& id, std::uint64_t serial) const;

  // On a pool thread. True when a subscription's stream took the operation
  // over (its end counts the operation off).
  static bool RunOperation(const std::shared_ptr<Session>& self, const std::string& id, std::uint64_t serial,
                           gqlengine::Context ctx, gqlengine::Request request);
  // On a pool thread: the token still has its right (an error counts as no).
  bool StillAllowed() const;
  // The operation ends with these errors before it ran.
  void Fail(const std::string& id, std::uint64_t serial, gqlengine::ErrorList errors);
  // On a pool thread: a query or mutation.
  void Pump(const std::string& id, std::uint64_t serial, const gqlengine::Context& ctx, ResponseProducer producer);
  void Deliver(const std::string& id, std::uint64_t serial, gqlengine::ResponseText response, bool last);

  std::shared_ptr<Endpoint> ep_;
  http::WebSocket ws_;
  http::Request upgrade_;
  std::string protocol_;
  gqlengine::Context ctx_;   // the upgrade request's
  const std::string token_;  // the upgrade request's ("" for none)
  const std::string address_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer accessTimer_;
  bool checkingAccess_ = false;
  boost::beast::flat_buffer buffer_;
  std::size_t messageBytes_ = 0;  // of the message being handled
  bool readPaused_ = false;

  std::deque<WsFrame> queue_;  // waiting to be written
  std::size_t queued_ = 0;     // bytes in queue_ but a large message's
  bool largeWaiting_ = false;  // queue_ holds a message over the bound
  WsFrame writingNow_;         // the message being written, held until it is
  bool writing_ = false;
  bool corked_ = false;
  std::chrono::steady_clock::time_point writeStarted_;

  bool keepAlive_ = false;
  bool closing_ = false;       // Close called: no new input is handled
  bool closePending_ = false;  // the close frame waits for the queue
  bool closeSent_ = false;
  boost::beast::websocket::close_reason closeReason_;
  bool finished_ = false;

  std::map<std::string, Running, std::less<>> ops_;
  std::uint64_t serial_ = 0;
  // Operations posted to the pool whose run has not returned, and the
  // bytes of their messages.
  std::size_t inFlight_ = 0;
  std::size_t inFlightBytes_ = 0;
};

// The sessions of the two sub-protocols ("graphql-ws" also serves clients
// that ask for neither).
std::shared_ptr<Session> NewGraphqlTransportWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws,
                                                      http::Request upgrade, gqlengine::Context ctx,
                                                      std::string address);
std::shared_ptr<Session> NewGraphqlWsSession(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade,
                                             std::string protocol, gqlengine::Context ctx, std::string address);

}  // namespace olvaris::graphql::detail
