/*
 * Runs one GraphQL WebSocket connection. Run accepts the upgrade on the socket's executor, then
 * OnRead reads whole text messages in a loop and hands each to the subclass's OnText. Outgoing
 * messages go through Send into queue_, and WriteNext drains it one message at a time, so at most
 * one async_write is outstanding. Operations run on the endpoint's pool, and their results return
 * through deliver, which posts to the socket's executor and drops any result whose id and serial
 * no longer match ops_. Close, abort and finish end the connection; finish cancels the timer and
 * every remaining operation.
 */
#include "internal/graphql/ws_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "internal/log/log.h"

namespace olvaris::graphql::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

Session::Session(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade, std::string protocol,
                 gqlengine::Context ctx)
    : ep_(std::move(ep)),
      ws_(std::move(ws)),
      upgrade_(std::move(upgrade)),
      protocol_(std::move(protocol)),
      ctx_(std::move(ctx)),
      timer_(ws_.get_executor()) {
  // Counts live sessions on the endpoint; the destructor undoes it, so the count follows the
  // Session object's lifetime rather than the connection's.
  ++ep_->sessions;
}

Session::~Session() { --ep_->sessions; }

void Session::Run() {
  // Setup and accept run on the socket's executor, like every later handler; the captured shared
  // pointer keeps the Session alive until the accept completes.
  asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    auto& ws = self->ws_;
    // Turns off the lowest layer's own timeout so only the websocket stream's timeouts apply.
    beast::get_lowest_layer(ws).expires_never();
    // The handshake is bounded; an idle peer is pinged and dropped when it
    // stays silent, so a vanished client never holds its operations.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A message longer than maxMessage fails the read, which ends the session through OnRead.
    ws.read_message_max(self->ep_->options.maxMessage);
    // Echoes the chosen sub-protocol in the handshake response; an empty protocol adds no header.
    ws.set_option(websocket::stream_base::decorator([protocol = self->protocol_](websocket::response_type& res) {
      if (!protocol.empty()) res.set(beast::http::field::sec_websocket_protocol, protocol);
    }));
    ws.async_accept(self->upgrade_, [self](beast::error_code ec) { self->OnAccept(ec); });
  });
}

void Session::OnAccept(beast::error_code ec) {
  // A failed handshake goes straight to finish; no timer has been started yet.
  if (ec) return finish();
  // The upgrade request is not needed after accept, so it is reset.
  upgrade_ = {};
  // Starts the timer loop once, before the first read.
  tick();
  read();
}

void Session::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void Session::OnRead(beast::error_code ec) {
  if (ec) return finish();
  // Copies the whole message out and empties the buffer so the next read starts clean.
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (!closing_) OnText(text);
  // OnText may end the session, for example when Send aborts on a full queue, so the next read is
  // queued only while not finished.
  if (!finished_) read();
}

// Keep-alive and the check for a writer that no longer gets through.
void Session::tick() {
  if (finished_) return;
  // A write outstanding longer than writeStall drops the connection; the stall is noticed at the
  // first tick after that limit passes.
  if (writing_ && Clock::now() - writeStarted_ > ep_->options.writeStall) return abort("write stalled");
  if (keepAlive_ && !closing_) Send(KeepAliveMessage());
  // Example: keepAlive 30 s and writeStall 10 s tick every 10 s, so a write started just after a
  // tick is found stalled at most 20 s later, and once keep-alive is on, a keep-alive goes out on
  // each 10 s tick.
  timer_.expires_after(std::min<Clock::duration>(ep_->options.keepAlive, ep_->options.writeStall));
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // A cancelled wait, as from finish, ends the loop; the captured pointer keeps the Session
    // alive while a wait is pending.
    if (!ec) self->tick();
  });
}

void Session::StartKeepAlive() {
  if (keepAlive_) return;
  keepAlive_ = true;
}

void Session::Send(std::string message) {
  // Messages after finish or after the close frame are dropped without notice.
  if (finished_ || closeSent_) return;
  // The first message into an empty queue is taken even if it alone passes writeQueueLimit;
  // otherwise, example: limit 1000 and 900 bytes queued, a 200-byte message aborts the connection.
  if (!queue_.empty() && queued_ + message.size() > ep_->options.writeQueueLimit) return abort("write queue full");
  queued_ += message.size();
  queue_.push_back(std::move(message));
  if (!writing_) WriteNext();
}

void Session::WriteNext() {
  writing_ = true;
  writeStarted_ = Clock::now();
  ws_.text(true);
  // The front string stays in queue_ until OnWrite, so the buffer outlives the write.
  ws_.async_write(asio::buffer(queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
}

void Session::OnWrite(beast::error_code ec) {
  writing_ = false;
  if (ec) return finish();
  // Bytes are counted off only when the write completes, so queued_ includes the message being
  // written.
  queued_ -= queue_.front().size();
  queue_.pop_front();
  if (!queue_.empty()) return WriteNext();
  // A close deferred by Close goes out once the queue is empty, after every message queued before
  // it.
  if (closePending_) SendClose();
}

void Session::Close(std::uint16_t code, std::string_view reason) {
  if (closing_ || finished_) return;
  closing_ = true;
  // A close reason fits in 123 bytes.
  closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), http::Beast(reason.substr(0, 123)));
  // Operations are cancelled and forgotten, so their late results fail active() and are dropped.
  for (auto& [id, op] : ops_) op.ctx.Cancel();
  ops_.clear();
  // When no write is outstanding the queue is already empty, so the close frame can go at once;
  // otherwise OnWrite sends it once the queue has drained.
  if (writing_)
    closePending_ = true;
  else
    SendClose();
}

void Session::SendClose() {
  closePending_ = false;
  closeSent_ = true;
  // The close result is ignored; either way the session finishes.
  ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

// Shuts the TCP socket without a close frame, so pending reads and writes complete with errors;
// shutdown errors are ignored.
void Session::abort(std::string_view why) {
  log::Warn("dropping GraphQL websocket connection: " + std::string(why));
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).close();
  finish();
}

void Session::finish() {
  // Read errors, write errors, close completion and abort can each reach here, so only the first
  // call acts.
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  for (auto& [id, op] : ops_) op.ctx.Cancel();
  ops_.clear();
  queue_.clear();
  queued_ = 0;
  ctx_ = {};
}

// An id can be reused after its operation ends; the serial separates runs. Example: id "1" runs
// with serial 3, stops, restarts with serial 4; a late result tagged 3 is dropped.
bool Session::active(const std::string& id, std::uint64_t serial) const {
  auto it = ops_.find(id);
  return it != ops_.end() && it->second.serial == serial;
}

bool Session::StartOperation(const std::string& id, gqlengine::Request request) {
  // Refuses an id already running and any start after Close or finish.
  if (finished_ || closing_ || ops_.count(id)) return false;
  Running op{ctx_.WithCancel(), ++serial_};
  ops_.emplace(id, op);
  // Goes down when the pool task ends, or for a subscription when its stream ends.
  ++ep_->operations;
  asio::post(ep_->pool,
             [self = shared_from_this(), id, serial = op.serial, ctx = op.ctx, request = std::move(request)]() mutable {
               // Copied first because releasing self may destroy the Session and its ep_.
               auto ep = self->ep_;
               if (runOperation(self, id, serial, std::move(ctx), std::move(request))) return;
               self.reset();
               --ep->operations;
             });
  return true;
}

void Session::StopOperation(const std::string& id) {
  auto it = ops_.find(id);
  if (it == ops_.end()) return;
  it->second.ctx.Cancel();
  ops_.erase(it);
}

bool Session::runOperation(std::shared_ptr<Session>& self, const std::string& id, std::uint64_t serial,
                           gqlengine::Context ctx, gqlengine::Request request) {
  // An operation whose context is already done does no work and sends nothing.
  if (ctx.Done()) return false;
  Endpoint& ep = *self->ep_;
  gqlengine::Engine::Prepared prepared;
  ResponseProducer producer;
  try {
    prepared = Start(ep, request, ctx);
    if (prepared.operation && prepared.operation->Kind() != gqlengine::ast::OperationType::Subscription)
      producer = ep.schema->Exec(WithOperationContext(ctx, prepared.operation));
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    // An exception from Start or Exec becomes one internal error, reported like a request that
    // failed before running.
    prepared.operation = nullptr;
    prepared.errors = {gqlengine::GqlError(gqlengine::kInternalError)};
  }
  // The errors go back as one ErrorMessage, posted because ops_ and Send are used only on the
  // socket's executor.
  if (!prepared.operation) {
    auto errors = std::move(prepared.errors);
    asio::post(self->ws_.get_executor(), [self, id, serial, errors = std::move(errors)] {
      if (!self->active(id, serial)) return;
      self->ops_.erase(id);
      self->Send(self->ErrorMessage(id, errors));
    });
    return false;
  }
  if (prepared.operation->Kind() != gqlengine::ast::OperationType::Subscription) {
    // The whole query or mutation runs on this pool thread; false lets the caller count it off.
    self->pump(id, serial, ctx, std::move(producer));
    return false;
  }
  // A subscription is a registration on its source, not a thread: its
  // responses come on the engine's pool as events arrive and go to the
  // strand; its end (the stream's, or the context cancelled) counts it off.
  try {
    ep.schema->Stream(
        WithOperationContext(ctx, prepared.operation),
        [self, id, serial](gqlengine::Response r) { self->deliver(id, serial, r.ToJson(), false); },
        [self, id, serial] {
          auto endpoint = self->ep_;
          self->deliver(id, serial, {}, true);
          --endpoint->operations;
        });
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    gqlengine::Response r;
    r.errors.emplace_back(gqlengine::kInternalError);
    // A Stream that throws sends one internal-error response, then completion; false lets the pool
    // task count it off.
    self->deliver(id, serial, r.ToJson(), false);
    self->deliver(id, serial, {}, true);
    return false;
  }
  // The callbacks hold their own copies of self; true tells the pool task that the end callback
  // does the decrement.
  self.reset();
  return true;
}

void Session::pump(const std::string& id, std::uint64_t serial, const gqlengine::Context& ctx,
                   ResponseProducer producer) {
  try {
    // Pulls responses until the producer returns none or the context is done; a response produced
    // after cancellation is discarded.
    while (!ctx.Done()) {
      auto response = producer(ctx);
      if (!response || ctx.Done()) break;
      deliver(id, serial, response->ToJson(), false);
    }
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    gqlengine::Response r;
    r.errors.emplace_back(gqlengine::kInternalError);
    deliver(id, serial, r.ToJson(), false);
  }
  // Completion always follows, though deliver drops it if the operation was stopped.
  deliver(id, serial, {}, true);
}

void Session::deliver(const std::string& id, std::uint64_t serial, std::string response, bool last) {
  // Called from pool threads, so it only posts; the last delivery erases the operation before the
  // complete message, so anything after it is dropped.
  asio::post(ws_.get_executor(), [self = shared_from_this(), id, serial, response = std::move(response), last] {
    if (!self->active(id, serial)) return;
    if (!last) return self->Send(self->NextMessage(id, response));
    self->ops_.erase(id);
    self->Send(self->CompleteMessage(id));
  });
}

}  // namespace olvaris::graphql::detail
