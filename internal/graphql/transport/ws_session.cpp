#include "internal/graphql/transport/ws_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "internal/http/server.h"
#include "internal/log/log.h"

namespace olvaris::graphql::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

// A read buffer larger than this is given back after its message.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;
// The payload of a frame that fills one TLS record (16 KiB) with its head.
constexpr std::size_t kFramePayload = 16 * 1024 - 4;

std::string TokenOf(const gqlengine::Context& ctx) {
  const std::string* token = UserTokenFrom(ctx);
  return token ? *token : std::string();
}

}  // namespace

Session::Session(std::shared_ptr<Endpoint> ep, http::WebSocket ws, http::Request upgrade, std::string protocol,
                 gqlengine::Context ctx, std::string address)
    : ep_(std::move(ep)),
      ws_(std::move(ws)),
      upgrade_(std::move(upgrade)),
      protocol_(std::move(protocol)),
      ctx_(std::move(ctx)),
      token_(TokenOf(ctx_)),
      address_(std::move(address)),
      timer_(ws_.get_executor()),
      accessTimer_(ws_.get_executor()) {
  ++ep_->sessions;
}

Session::~Session() {
  ep_->GiveAddressSlot(address_);
  --ep_->sessions;
  // A socket's subscriptions and buffers leave memory spread over the heap.
  http::ReleaseFreedMemory(ep_->pool);
}

void Session::Run() {
  asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    auto& ws = self->ws_;
    ws.next_layer().ExpiresNever();
    // The handshake is bounded; an idle peer is pinged and dropped when it
    // stays silent, so a vanished client never holds its operations.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(self->ep_->options.maxMessage);
    // Frames of a TLS record each (with their 4-byte head) instead of
    // Beast's 4 KiB: a page goes out as one record and one write to the
    // socket, a large answer in a quarter of the records.
    ws.write_buffer_bytes(kFramePayload);
    ws.set_option(websocket::stream_base::decorator([protocol = self->protocol_](websocket::response_type& res) {
      if (!protocol.empty()) res.set(beast::http::field::sec_websocket_protocol, protocol);
    }));
    ws.async_accept(self->upgrade_, [self](beast::error_code ec) { self->OnAccept(ec); });
  });
}

void Session::OnAccept(beast::error_code ec) {
  if (ec) return Finish();
  upgrade_ = {};
  Tick();
  ScheduleAccessCheck();
  Read();
}

void Session::Read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void Session::OnRead(beast::error_code ec) {
  if (ec) return Finish();
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
  messageBytes_ = text.size();
  if (!closing_) OnText(text);
  if (finished_) return;
  // What is read but not yet run is bounded: the rest waits in the socket.
  if (InputFull())
    readPaused_ = true;
  else
    Read();
}

bool Session::InputFull() const {
  return inFlight_ >= kMaxOperationsInFlightPerSocket || inFlightBytes_ >= kMaxInputBytesInFlightPerSocket;
}

void Session::OperationRan(std::size_t bytes) {
  --inFlight_;
  inFlightBytes_ -= bytes;
  if (readPaused_ && !finished_ && !InputFull()) {
    readPaused_ = false;
    Read();
  }
}

// The token is asked about again at every interval; a check that is still
// running when the next is due is not doubled.
void Session::ScheduleAccessCheck() {
  if (!ep_->options.checkAccess || token_.empty()) return;
  accessTimer_.expires_after(ep_->options.accessRecheck);
  accessTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->finished_) return;
    self->CheckAccess();
    self->ScheduleAccessCheck();
  });
}

void Session::CheckAccess() {
  if (checkingAccess_ || closing_) return;
  checkingAccess_ = true;
  ep_->Post([self = shared_from_this()] {
    const bool allowed = self->StillAllowed();
    asio::post(self->ws_.get_executor(), [self, allowed] {
      self->checkingAccess_ = false;
      if (!allowed) self->Close(kForbiddenCloseCode, "Forbidden");
    });
  });
}

bool Session::StillAllowed() const {
  if (!ep_->options.checkAccess || token_.empty()) return true;
  auto allowed = ep_->options.checkAccess(token_);
  if (!allowed) {
    log::Warn("closing GraphQL websocket connection: the permission check failed", "error", allowed.error().message());
    return false;
  }
  if (!*allowed) log::Info("closing GraphQL websocket connection: the user no longer has admin access");
  return *allowed;
}

// Keep-alive and the check for a writer that no longer gets through.
void Session::Tick() {
  if (finished_) return;
  if (writing_ && Clock::now() - writeStarted_ > ep_->options.writeStall) return Abort("write stalled");
  if (keepAlive_ && !closing_) Send(KeepAliveMessage());
  timer_.expires_after(std::min<Clock::duration>(ep_->options.keepAlive, ep_->options.writeStall));
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->Tick();
  });
}

void Session::StartKeepAlive() {
  if (keepAlive_) return;
  keepAlive_ = true;
}

void Session::Send(WsFrame message) {
  if (finished_ || closeSent_) return;
  // The bound is on what waits, shared text counted in full; the message
  // being written is not counted, and one message larger than the whole
  // bound (a large answer) may wait beside the others, so an answer of any
  // size arrives with its complete.
  const std::size_t limit = ep_->options.writeQueueLimit;
  const std::size_t size = message.Size();
  if (size > limit) {
    if (largeWaiting_) return Abort("write queue full");
    largeWaiting_ = true;
  } else {
    if (queued_ + size > limit) return Abort("write queue full");
    queued_ += size;
  }
  queue_.push_back(std::move(message));
  if (!writing_) WriteNext();
}

// With more messages waiting (one event to many operations of the socket),
// the socket is corked: the kernel gathers their TLS records into full
// segments instead of sending and delivering each one on its own, and the
// last write of the burst uncorks it.
void Session::Cork(bool on) {
  if (corked_ == on) return;
  corked_ = on;
  const int v = on ? 1 : 0;
  auto& socket = ws_.next_layer().Socket();
  if (socket.is_open()) ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

void Session::WriteNext() {
  writing_ = true;
  writeStarted_ = Clock::now();
  // The message leaves the queue while Beast reads it: nothing that clears
  // the queue can free it under the write.
  writingNow_ = std::move(queue_.front());
  queue_.pop_front();
  Cork(!queue_.empty());
  const std::size_t size = writingNow_.Size();
  if (size > ep_->options.writeQueueLimit)
    largeWaiting_ = false;
  else
    queued_ -= size;
  ws_.text(true);
  const auto& shared = writingNow_.payload;
  const std::array<asio::const_buffer, 3> message{
      asio::buffer(writingNow_.head), shared ? asio::buffer(*shared) : asio::const_buffer(),
      shared ? asio::buffer(kWsMessageEnd.data(), kWsMessageEnd.size()) : asio::const_buffer()};
  ws_.async_write(message, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
}

void Session::OnWrite(beast::error_code ec) {
  writing_ = false;
  std::string().swap(writingNow_.head);
  writingNow_.payload.reset();
  if (ec || finished_) return Finish();
  if (!queue_.empty()) return WriteNext();
  Cork(false);
  if (closePending_) SendClose();
}

void Session::Close(std::uint16_t code, std::string_view reason) {
  if (closing_ || finished_) return;
  closing_ = true;
  // A close reason fits in 123 bytes.
  closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), http::Beast(reason.substr(0, 123)));
  for (auto& [id, op] : ops_) op.ctx.Cancel();
  ops_.clear();
  if (writing_)
    closePending_ = true;
  else
    SendClose();
}

void Session::SendClose() {
  closePending_ = false;
  closeSent_ = true;
  ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->Finish(); });
}

void Session::Abort(std::string_view why) {
  log::Warn("dropping GraphQL websocket connection: " + std::string(why));
  beast::error_code ec;
  ws_.next_layer().Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  ws_.next_layer().Close();
  Finish();
}

void Session::Finish() {
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  accessTimer_.cancel();
  for (auto& [id, op] : ops_) op.ctx.Cancel();
  ops_.clear();
  // A write in progress keeps its message until it completes.
  queue_.clear();
  queued_ = 0;
  largeWaiting_ = false;
  ctx_ = {};
}

bool Session::Active(const std::string& id, std::uint64_t serial) const {
  auto it = ops_.find(id);
  return it != ops_.end() && it->second.serial == serial;
}

bool Session::StartOperation(const std::string& id, gqlengine::Request request) {
  if (finished_ || closing_ || ops_.count(id)) return false;
  if (ops_.size() >= kMaxOperationsPerSocket) {
    Send(ErrorMessage(id, {gqlengine::GqlError(std::string(kTooManyOperationsMessage))}));
    return true;
  }
  Running op{ctx_.WithCancel(), ++serial_};
  const std::size_t bytes = messageBytes_;
  auto job = [self = shared_from_this(), id, serial = op.serial, ctx = op.ctx, request = std::move(request),
              bytes]() mutable {
    auto ep = self->ep_;
    const bool handedOver = RunOperation(self, id, serial, std::move(ctx), std::move(request));
    auto strand = self->ws_.get_executor();
    asio::post(strand, [self = std::move(self), bytes] { self->OperationRan(bytes); });
    if (!handedOver) --ep->operations;
  };
  ++ep_->operations;
  if (!ep_->Post(std::move(job))) {
    --ep_->operations;
    Close(1001, "server stopping");
    return true;
  }
  ops_.emplace(id, op);
  ++inFlight_;
  inFlightBytes_ += bytes;
  return true;
}

void Session::StopOperation(const std::string& id) {
  auto it = ops_.find(id);
  if (it == ops_.end()) return;
  it->second.ctx.Cancel();
  ops_.erase(it);
}

void Session::Fail(const std::string& id, std::uint64_t serial, gqlengine::ErrorList errors) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), id, serial, errors = std::move(errors)] {
    if (!self->Active(id, serial)) return;
    self->ops_.erase(id);
    self->Send(self->ErrorMessage(id, errors));
  });
}

bool Session::RunOperation(const std::shared_ptr<Session>& self, const std::string& id, std::uint64_t serial,
                           gqlengine::Context ctx, gqlengine::Request request) {
  if (ctx.Done()) return false;
  Endpoint& ep = *self->ep_;
  gqlengine::Engine::Prepared prepared;
  ResponseProducer producer;
  try {
    prepared = ep.schema->Engine().Prepare(request);
    // A mutation runs only while the token keeps its right; the socket
    // closes before the hook (the audit) sees it otherwise.
    if (prepared.operation && prepared.operation->Kind() == gqlengine::ast::OperationType::Mutation &&
        !self->StillAllowed()) {
      asio::post(self->ws_.get_executor(), [self] { self->Close(kForbiddenCloseCode, "Forbidden"); });
      return false;
    }
    if (prepared.operation) {
      BeforeExecute(ep, *prepared.operation, ctx);
      if (prepared.operation->Kind() != gqlengine::ast::OperationType::Subscription)
        producer = ep.schema->Exec(WithOperationContext(ctx, prepared.operation));
    }
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    prepared.operation = nullptr;
    prepared.errors = {gqlengine::GqlError(gqlengine::kInternalError)};
  }
  if (!prepared.operation) {
    self->Fail(id, serial, std::move(prepared.errors));
    return false;
  }
  if (prepared.operation->Kind() != gqlengine::ast::OperationType::Subscription) {
    self->Pump(id, serial, ctx, std::move(producer));
    return false;
  }
  // A subscription is a registration on its source, not a thread: its
  // responses come on the engine's pool as events arrive and go to the
  // strand; its end (the stream's, or the context cancelled) counts it off.
  try {
    ep.schema->Stream(
        WithOperationContext(ctx, prepared.operation),
        [self, id, serial](gqlengine::ResponseText r) { self->Deliver(id, serial, std::move(r), false); },
        [self, id, serial] {
          auto endpoint = self->ep_;
          self->Deliver(id, serial, {}, true);
          --endpoint->operations;
        });
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    gqlengine::Response r;
    r.errors.emplace_back(gqlengine::kInternalError);
    self->Deliver(id, serial, gqlengine::WriteResponse(r), false);
    self->Deliver(id, serial, {}, true);
    return false;
  }
  return true;
}

void Session::Pump(const std::string& id, std::uint64_t serial, const gqlengine::Context& ctx,
                   ResponseProducer producer) {
  try {
    while (!ctx.Done()) {
      auto response = producer(ctx);
      if (!response || ctx.Done()) break;
      Deliver(id, serial, gqlengine::WriteResponse(*response), false);
    }
  } catch (const std::exception& e) {
    log::Error("GraphQL operation failed", utils::Error(e.what()));
    gqlengine::Response r;
    r.errors.emplace_back(gqlengine::kInternalError);
    Deliver(id, serial, gqlengine::WriteResponse(r), false);
  }
  Deliver(id, serial, {}, true);
}

void Session::Deliver(const std::string& id, std::uint64_t serial, gqlengine::ResponseText response, bool last) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), id, serial, response = std::move(response), last] {
    if (!self->Active(id, serial)) return;
    if (!last) return self->Send(self->NextMessage(id, response));
    self->ops_.erase(id);
    self->Send(self->CompleteMessage(id));
  });
}

}  // namespace olvaris::graphql::detail
