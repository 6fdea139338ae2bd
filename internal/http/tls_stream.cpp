/*
 * Serves the server side of a TLS connection: an SSL object in accept state sends and receives on
 * the connection's non-blocking descriptor through a custom BIO, and each OpenSSL call's return
 * becomes a TlsStep (done, want read, want write, or failed with an error code). Handshake, Read,
 * Write and Shutdown clear OpenSSL's error queue and errno before their call, so Result sees only
 * what that call left. The deadline methods share a counter with the timer's callback:
 * ExpiresAfter, ExpiresNever and Close each bump it, so an older expiry that fires later does
 * nothing. An expiry with an operation pending closes the socket; with none pending it only marks
 * the core expired.
 */
#include "internal/http/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace olvaris::http::detail {

namespace {

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a
// connection the peer has reset; this one sends with MSG_NOSIGNAL.
int FdOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

// A would-block or interrupted send sets the retry flag, so SSL_get_error reports WANT_WRITE
// instead of SYSCALL; any other failure leaves errno for Result.
int BioWrite(BIO* b, const char* in, int len) {
  BIO_clear_retry_flags(b);
  const ssize_t n = ::send(FdOf(b), in, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

// A recv of 0 (the peer closed) sets no retry flag, so OpenSSL sees end of file.
int BioRead(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  const ssize_t n = ::recv(FdOf(b), out, static_cast<std::size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

// A flush succeeds at once, since every send already handed its bytes to the kernel; any other
// control reports 0.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

class SocketMethod {
 public:
  // BIO_get_new_index yields a fresh type number; NewSocketBio builds this once, so the process
  // uses one.
  SocketMethod() : method_(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "olvaris socket")) {
    if (!method_) return;
    BIO_meth_set_write(method_, BioWrite);
    BIO_meth_set_read(method_, BioRead);
    BIO_meth_set_ctrl(method_, BioCtrl);
  }
  ~SocketMethod() {
    if (method_) BIO_meth_free(method_);
  }
  SocketMethod(const SocketMethod&) = delete;
  SocketMethod& operator=(const SocketMethod&) = delete;
  const BIO_METHOD* get() const { return method_; }

 private:
  BIO_METHOD* method_;
};

BIO* NewSocketBio(int fd) {
  // Built on the first call; if building failed, every later call returns null.
  static const SocketMethod method;
  if (!method.get()) return nullptr;
  BIO* b = BIO_new(method.get());
  if (!b) return nullptr;
  // The descriptor travels in the data pointer and FdOf casts it back; the socket, not the BIO,
  // closes it.
  BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  BIO_set_init(b, 1);
  return b;
}

int ClampLength(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

}  // namespace

TlsCore::TlsCore(boost::asio::ip::tcp::socket s, SSL_CTX* ctx) : socket(std::move(s)), timer_(socket.get_executor()) {
  boost::system::error_code ec;
  // Non-blocking, so send and recv return EAGAIN instead of stalling the executor's thread.
  socket.native_non_blocking(true, ec);
  if (ec) return;  // the handshake then fails for want of an SSL object
  ssl_ = SSL_new(ctx);
  BIO* bio = ssl_ ? NewSocketBio(socket.native_handle()) : nullptr;
  if (!bio) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
    return;
  }
  // One BIO for both directions; SSL_free in the destructor frees it.
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // Partial writes: a write completes with the records sent so far. Moving
  // buffer: a retried record may come from a buffer moved since. Released
  // buffers: an idle connection holds none. Read-ahead: one recv takes a
  // record's header and body, and whatever follows.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
}

TlsCore::~TlsCore() {
  if (ssl_) SSL_free(ssl_);
}

// errno is saved first, because the ERR calls below may change it.
TlsStep TlsCore::Result(int ret, bool wrote) {
  const int saved = errno;
  const int err = SSL_get_error(ssl_, ret);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return {TlsStep::WantRead, 0, {}};
    case SSL_ERROR_WANT_WRITE:
      return {TlsStep::WantWrite, 0, {}};
    case SSL_ERROR_ZERO_RETURN:  // the peer's close_notify
      return {TlsStep::Failed, 0, boost::asio::error::eof};
    // Order of blame: a queued OpenSSL error, then the socket's errno (ECONNRESET, say), then a
    // write with neither counts as a broken pipe and a read as an end of file without
    // close_notify.
    case SSL_ERROR_SYSCALL:
      if (const unsigned long e = ERR_get_error()) {
        ERR_clear_error();
        return {TlsStep::Failed, 0, {static_cast<int>(e), boost::asio::error::get_ssl_category()}};
      }
      if (saved != 0) return {TlsStep::Failed, 0, {saved, boost::system::system_category()}};
      if (wrote) return {TlsStep::Failed, 0, boost::asio::error::broken_pipe};
      return {TlsStep::Failed, 0, boost::asio::ssl::error::stream_truncated};
    default: {
      const unsigned long e = ERR_peek_last_error();
      ERR_clear_error();
      // This reason is OpenSSL's own report of a bare end of file, mapped like the SYSCALL case
      // above.
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return {TlsStep::Failed, 0, boost::asio::ssl::error::stream_truncated};
      if (e == 0) return {TlsStep::Failed, 0, boost::asio::error::fault};
      return {TlsStep::Failed, 0, {static_cast<int>(e), boost::asio::error::get_ssl_category()}};
    }
  }
}

namespace {
// The socket closed under an operation (a time-out, Close) stays closed:
// its descriptor number may belong to another connection by now.
TlsStep ClosedStep() { return {TlsStep::Failed, 0, boost::asio::error::bad_descriptor}; }
}  // namespace

TlsStep TlsCore::Handshake() {
  // No SSL object means the constructor failed.
  if (!ssl_) return {TlsStep::Failed, 0, boost::system::errc::make_error_code(boost::system::errc::not_enough_memory)};
  if (!socket.is_open()) return ClosedStep();
  ERR_clear_error();
  errno = 0;
  const int r = SSL_do_handshake(ssl_);
  if (r == 1) return {};
  return Result(r, false);
}

TlsStep TlsCore::Read(boost::asio::mutable_buffer into) {
  if (!ssl_ || !socket.is_open()) return ClosedStep();
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  const int r = SSL_read_ex(ssl_, into.data(), into.size(), &n);
  if (r == 1) return {TlsStep::Done, n, {}};
  return Result(r, false);
}

TlsStep TlsCore::Write(boost::asio::const_buffer from) {
  if (!ssl_ || !socket.is_open()) return ClosedStep();
  ERR_clear_error();
  errno = 0;
  // kTlsRecord caps the length, so at most one record per call; with partial writes, r may be
  // smaller than asked.
  const int r = SSL_write(ssl_, from.data(), ClampLength(std::min(from.size(), kTlsRecord)));
  if (r > 0) return {TlsStep::Done, static_cast<std::size_t>(r), {}};
  return Result(r, true);
}

TlsStep TlsCore::Shutdown() {
  if (!ssl_ || !socket.is_open()) return ClosedStep();
  // The first call returns 0 once close_notify is sent; the second returns 1 if the peer's
  // arrived. Two zeros end in WantRead, and the operation calls again once the socket is readable.
  for (int round = 0; round < 2; ++round) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_shutdown(ssl_);
    if (r == 1) return {};
    // 0: our close_notify went out; the second call waits for the peer's.
    if (r < 0) return Result(r, true);
  }
  return {TlsStep::WantRead, 0, {}};
}

// The result is ignored; the error queue is emptied so nothing is left for the thread's next
// OpenSSL call.
void TlsCore::SendCloseNotify() {
  if (!ssl_ || !socket.is_open()) return;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

void TlsCore::ExpiresAfter(std::chrono::steady_clock::duration d) {
  const unsigned mine = ++deadline_;
  expired_ = false;
  timer_.expires_after(d);
  // A weak pointer, so a pending timer never keeps the core alive; cancellation arrives as an
  // error and is ignored.
  timer_.async_wait([weak = weak_from_this(), mine](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->deadline_ != mine) return;
    // expired_ stays set until the next ExpiresAfter or ExpiresNever, failing each operation
    // started meanwhile.
    if (self->pending_ == 0) {
      self->expired_ = true;
      return;
    }
    // Set before closing, so the operation woken with operation_aborted reports beast's timeout
    // instead.
    self->timedOut_ = true;
    self->Close();
  });
}

void TlsCore::ExpiresNever() {
  ++deadline_;
  expired_ = false;
  timer_.cancel();
}

void TlsCore::Close() {
  ++deadline_;
  timer_.cancel();
  boost::system::error_code ec;
  socket.close(ec);
}

char* TlsCore::Scratch() {
  // Allocated on first use and kept for the core's life.
  if (!scratch_) scratch_ = std::make_unique<char[]>(kTlsRecord);
  return scratch_.get();
}

}  // namespace olvaris::http::detail
