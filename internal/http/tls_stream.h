#pragma once
// The server's side of a TLS connection, with OpenSSL reading and writing
// the non-blocking socket itself: a record is encrypted into OpenSSL's
// buffer and sent from there, and an operation waits for the socket only
// when OpenSSL finds it not ready. A stream over a memory BIO pair (Asio's
// ssl::stream) copies every record in and out of the pair and takes one
// completion per record instead.
//
// An AsyncStream for Beast (HTTP and WebSocket), and its own lowest layer:
// time-outs are set on it as on a beast::tcp_stream (an operation pending
// at the deadline fails with beast::error::timeout and the socket closes; a
// deadline passed with none pending fails the next one). One operation of
// each direction at a time, on the stream's executor (one thread).
#include <openssl/ssl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace olvaris::http {

namespace detail {

// What one OpenSSL call came to.
struct TlsStep {
  enum Kind : unsigned char { Done, WantRead, WantWrite, Failed };
  Kind kind = Done;
  std::size_t bytes = 0;
  boost::system::error_code ec;
};

// A TLS record's largest payload.
inline constexpr std::size_t kTlsRecord = 16 * 1024;
// What one write operation sends at most, so that one large answer does
// not hold its thread's other connections for long.
inline constexpr std::size_t kMaxWritePerOperation = 256 * 1024;

// One connection's socket, OpenSSL state and deadline, shared by its stream
// and the operations running on it.
class TlsCore : public std::enable_shared_from_this<TlsCore> {
 public:
  TlsCore(boost::asio::ip::tcp::socket socket, SSL_CTX* ctx);
  ~TlsCore();
  TlsCore(const TlsCore&) = delete;
  TlsCore& operator=(const TlsCore&) = delete;

  TlsStep Handshake();
  TlsStep Read(boost::asio::mutable_buffer into);
  // One record at most.
  TlsStep Write(boost::asio::const_buffer from);
  // Sends close_notify, then waits for the peer's.
  TlsStep Shutdown();
  // Sends close_notify if the socket takes it now; waits for nothing.
  void SendCloseNotify();

  void ExpiresAfter(std::chrono::steady_clock::duration d);
  void ExpiresNever();
  // An operation begins and ends (for the deadline).
  void Begin() { ++pending_; }
  void End() { --pending_; }
  // The deadline passed while nothing was pending.
  bool Expired() const { return expired_; }
  // The deadline passed with an operation pending: the socket was closed.
  bool TimedOut() const { return timedOut_; }
  void Close();

  // kTlsRecord bytes for gathering small buffers into one record.
  char* Scratch();

  boost::asio::ip::tcp::socket socket;

 private:
  TlsStep Result(int ret, bool wrote);

  SSL* ssl_ = nullptr;
  boost::asio::steady_timer timer_;
  unsigned deadline_ = 0;  // counts the deadlines set, so that a stale expiry is ignored
  int pending_ = 0;
  bool expired_ = false;
  bool timedOut_ = false;
  std::unique_ptr<char[]> scratch_;
};

// Runs a step until it is done or fails, waiting for the socket whenever
// OpenSSL asks to. A step done without waiting completes through the
// executor, never inside the initiating call.
template <class Step, bool kWithBytes>
class TlsOperation {
 public:
  TlsOperation(std::shared_ptr<TlsCore> core, Step step) : core_(std::move(core)), step_(std::move(step)) {}

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    switch (state_) {
      case State::Starting:
        core_->Begin();
        if (core_->Expired()) return Post(self, {TlsStep::Failed, 0, boost::beast::error::timeout});
        break;
      case State::Waiting:
        if (ec) {
          if (core_->TimedOut()) ec = boost::beast::error::timeout;
          return finish(self, {TlsStep::Failed, 0, ec});
        }
        break;
      case State::Posted:
        return finish(self, result_);
    }
    TlsStep r = step_(*core_);
    if (r.kind == TlsStep::WantRead || r.kind == TlsStep::WantWrite) {
      state_ = State::Waiting;
      waited_ = true;
      core_->socket.async_wait(r.kind == TlsStep::WantRead ? boost::asio::ip::tcp::socket::wait_read
                                                           : boost::asio::ip::tcp::socket::wait_write,
                               std::move(self));
      return;
    }
    if (!waited_) return Post(self, r);
    finish(self, r);
  }

 private:
  enum class State : unsigned char { Starting, Waiting, Posted };

  template <class Self>
  void Post(Self& self, TlsStep r) {
    state_ = State::Posted;
    result_ = std::move(r);
    auto ex = core_->socket.get_executor();
    boost::asio::post(ex, std::move(self));
  }

  template <class Self>
  void finish(Self& self, const TlsStep& r) {
    core_->End();
    const auto ec = r.kind == TlsStep::Failed ? r.ec : boost::system::error_code();
    if constexpr (kWithBytes) {
      self.complete(ec, r.kind == TlsStep::Failed ? 0 : r.bytes);
    } else {
      self.complete(ec);
    }
  }

  std::shared_ptr<TlsCore> core_;
  Step step_;
  State state_ = State::Starting;
  bool waited_ = false;
  TlsStep result_;
};

struct HandshakeStep {
  TlsStep operator()(TlsCore& core) const { return core.Handshake(); }
};
struct ShutdownStep {
  TlsStep operator()(TlsCore& core) const { return core.Shutdown(); }
};

// Into the first non-empty buffer (OpenSSL reads into one).
template <class Buffers>
struct ReadStep {
  Buffers buffers;
  TlsStep operator()(TlsCore& core) const {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) return core.Read(b);
    }
    return {};
  }
};

// Record after record until the buffers are sent, the socket is full (with
// something sent) or kMaxWritePerOperation went out. A large buffer is
// written where it lies; small ones that follow each other (a WebSocket
// frame's header and payload) are gathered into one record.
template <class Buffers>
struct WriteStep {
  Buffers buffers;
  std::size_t written = 0;

  TlsStep operator()(TlsCore& core) {
    while (written < kMaxWritePerOperation) {
      const boost::asio::const_buffer chunk = Next(core);
      if (chunk.size() == 0) break;
      TlsStep r = core.Write(chunk);
      if (r.kind != TlsStep::Done) {
        // What is sent already is reported; the record OpenSSL holds goes
        // out with the next write, which starts with the same bytes.
        if (written > 0 && r.kind != TlsStep::Failed) break;
        return r;
      }
      written += r.bytes;
    }
    return {TlsStep::Done, written, {}};
  }

  boost::asio::const_buffer Next(TlsCore& core) const {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    std::size_t skip = written;
    for (; it != end; ++it) {
      const boost::asio::const_buffer b(*it);
      if (skip < b.size()) break;
      skip -= b.size();
    }
    if (it == end) return {};
    const boost::asio::const_buffer current = boost::asio::const_buffer(*it) + skip;
    std::size_t after = 0;
    for (auto j = std::next(it); j != end && after == 0; ++j) after += boost::asio::const_buffer(*j).size();
    if (current.size() >= kTlsRecord || after == 0) return current;
    char* scratch = core.Scratch();
    std::size_t n = boost::asio::buffer_copy(boost::asio::buffer(scratch, kTlsRecord), current);
    for (auto j = std::next(it); j != end && n < kTlsRecord; ++j)
      n += boost::asio::buffer_copy(boost::asio::buffer(scratch + n, kTlsRecord - n), boost::asio::const_buffer(*j));
    return {scratch, n};
  }
};

}  // namespace detail

class TlsStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  // The server side of a new connection on `socket` (accept state).
  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& ctx)
      : core_(std::make_shared<detail::TlsCore>(std::move(socket), ctx.native_handle())) {}

  executor_type get_executor() { return core_->socket.get_executor(); }
  boost::asio::ip::tcp::socket& Socket() { return core_->socket; }

  // As beast::tcp_stream's: for the operations pending now and those
  // started later.
  void ExpiresAfter(std::chrono::steady_clock::duration d) { core_->ExpiresAfter(d); }
  void ExpiresNever() { core_->ExpiresNever(); }
  // Closes the socket; pending operations fail with operation_aborted.
  void Close() { core_->Close(); }

  // void(error_code)
  template <class Token>
  auto AsyncHandshake(Token&& token) {
    return Run<false>(detail::HandshakeStep{}, std::forward<Token>(token));
  }
  // Sends close_notify and waits for the peer's. void(error_code)
  template <class Token>
  auto AsyncShutdown(Token&& token) {
    return Run<false>(detail::ShutdownStep{}, std::forward<Token>(token));
  }
  // void(error_code, std::size_t)
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return Run<true>(detail::ReadStep<MutableBuffers>{buffers}, std::forward<Token>(token));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return Run<true>(detail::WriteStep<ConstBuffers>{buffers}, std::forward<Token>(token));
  }

  // What a WebSocket's close and time-out do to the stream beneath.
  friend void beast_close_socket(TlsStream& s) { s.Close(); }
  friend void teardown(boost::beast::role_type, TlsStream& s, boost::system::error_code& ec) {
    s.core_->SendCloseNotify();
    s.Close();
    ec = {};
  }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type, TlsStream& s, Handler&& handler) {
    s.AsyncShutdown([core = s.core_, h = std::forward<Handler>(handler)](boost::system::error_code ec) mutable {
      core->Close();
      std::move(h)(ec);
    });
  }

 private:
  template <bool kWithBytes, class Step, class Token>
  auto Run(Step step, Token&& token) {
    using Signature =
        std::conditional_t<kWithBytes, void(boost::system::error_code, std::size_t), void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, Signature>(detail::TlsOperation<Step, kWithBytes>(core_, std::move(step)),
                                                        token, core_->socket);
  }

  std::shared_ptr<detail::TlsCore> core_;
};

}  // namespace olvaris::http
