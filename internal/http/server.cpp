#include "internal/http/server.h"

#include <malloc.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

#include "internal/http/path.h"
#include "internal/log/log.h"

namespace olvaris::http {

namespace asio = boost::asio;
namespace bhttp = beast::http;
using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A connection that is being closed gets this long for the TLS goodbye.
constexpr auto kShutdownGrace = 5s;
constexpr auto kLingerOnRefusal = 1s;

// A request or answer of this size leaves memory behind that the allocator
// keeps for itself (a large body parsed into many small pieces on a worker):
// once it is answered, the free memory goes back to the system.
constexpr std::size_t kTrimAfterBytes = 1u << 20;
std::atomic<bool> gTrimQueued{false};

// glibc raises its mmap threshold to the largest block freed so far (up to
// 32 MiB) and its trim threshold to twice that, so after a few large
// requests each worker's arena keeps tens of MiB free on top of its heap for
// good, which neither free nor malloc_trim gives back. A fixed threshold
// keeps large blocks in mappings of their own and trimming at its default.
void FixAllocatorThresholds() {
  static const int fixed = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes));
  (void)fixed;
}

std::string FormatPeer(const Tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6() && !addr.to_v6().is_v4_mapped()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  const std::string a = addr.is_v6() ? addr.to_v6().to_v4().to_string() : addr.to_string();
  return a + ":" + std::to_string(ep.port());
}

Response ErrorAnswer(bhttp::status status) {
  Response res(status, 11);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.keep_alive(false);
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(bhttp::obsolete_reason(status));
  return res;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Tcp::socket socket, asio::ssl::context& tls, const Router& router, asio::thread_pool& workers,
             const ServerOptions& options)
      : stream_(std::move(socket), tls),
        router_(router),
        workers_(workers),
        options_(options),
        stallTimer_(stream_.get_executor()) {
    beast::error_code ec;
    auto peer = stream_.Socket().remote_endpoint(ec);
    if (!ec) remote_ = FormatPeer(peer);
  }

  // Serves the connection, holding its place in the server's table.
  void Run(std::unique_ptr<detail::ConnectionTable::Slot> slot) {
    slot_ = std::move(slot);
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->Expire(self->options_.limits.handshake);
      self->stream_.AsyncHandshake([self](beast::error_code ec) { self->OnHandshake(ec); });
    });
  }

  // Ends the connection from outside (the table pushed it out).
  static std::function<void()> Closer(const std::shared_ptr<Connection>& c) {
    return [weak = std::weak_ptr<Connection>(c), ex = c->stream_.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) self->Close();
      });
    };
  }

 private:
  void Expire(std::chrono::milliseconds d) { stream_.ExpiresAfter(d); }

  void OnHandshake(beast::error_code ec) {
    if (ec) return Close();  // a failed or timed-out handshake just ends the connection
    ReadHeader(false);
  }

  // `idle`: an answer went out and the client may take its time before the
  // next request (kept-alive connections); its first byte starts the header
  // time.
  void ReadHeader(bool idle) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options_.headerLimit));
    // The route's own limit is set once the target is known.
    parser_->body_limit(router_.MaxBodyLimit());
    if (idle && buffer_.size() == 0) {
      Expire(options_.limits.idle);
      stream_.async_read_some(buffer_.prepare(kIdleRead),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec) return self->Close();
                                self->buffer_.commit(n);
                                self->ReadHeader(false);
                              });
      return;
    }
    Expire(options_.limits.header);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // Answers a request that cannot be read and closes the connection.
  void RefuseRead(const beast::error_code& ec) {
    refused_ = true;
    if (ec == bhttp::error::header_limit) return Respond(ErrorAnswer(bhttp::status::request_header_fields_too_large));
    if (ec == bhttp::error::body_limit) return Respond(ErrorAnswer(bhttp::status::payload_too_large));
    if (ec.category() == make_error_code(bhttp::error::bad_target).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message)
      return Respond(ErrorAnswer(bhttp::status::bad_request));
    Close();  // the peer went away, stalled past its time, or the socket failed
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return RefuseRead(ec);
    const auto& header = parser_->get();
    auto path = detail::DecodePath(Std(header.target()));
    if (!path) {
      refused_ = true;
      return Respond(ErrorAnswer(bhttp::status::bad_request));
    }
    // Like the usual routers, an unclean path is sent to its clean form.
    if (const std::string clean = detail::CleanPath(*path); clean != *path) {
      Response res(bhttp::status::moved_permanently, header.version());
      res.set(bhttp::field::location, clean + std::string(detail::QueryOf(Std(header.target()))));
      // A body not read yet ends the connection after the answer.
      refused_ = !parser_->is_done();
      res.keep_alive(header.keep_alive() && !refused_);
      return Respond(std::move(res));
    }
    route_ = router_.Match(*path);
    if (!route_) {
      refused_ = true;
      return Respond(ErrorAnswer(bhttp::status::not_found));
    }
    if (auto len = parser_->content_length(); len && *len > route_->bodyLimit) {
      refused_ = true;
      return Respond(ErrorAnswer(bhttp::status::payload_too_large));
    }
    parser_->body_limit(route_->bodyLimit);  // for chunked bodies
    // The route's checks see the header before any of the body is read.
    ctx_ = RequestContext{remote_, {}};
    if (route_->blocking) {
      asio::post(workers_, [self = shared_from_this()] { self->Admit(); });
    } else {
      Admit();
    }
  }

  void Admit() {
    std::optional<Response> refusal;
    try {
      refusal = route_->handler->Admit(parser_->get(), ctx_);
    } catch (const std::exception& e) {
      log::Error("http handler failed", utils::Error(e.what()), "path", std::string(parser_->get().target()));
      refusal = ErrorAnswer(bhttp::status::internal_server_error);
    }
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this(), r = std::move(refusal)]() mutable { self->OnAdmit(std::move(r)); });
  }

  void OnAdmit(std::optional<Response> refusal) {
    const auto& header = parser_->get();
    const bool waitsToContinue = beast::iequals(header[bhttp::field::expect], "100-continue");
    if (refusal) {
      if (parser_->is_done()) return Respond(std::move(*refusal));
      // A small body already on its way is read and dropped, so that the
      // connection stays open; any other is left unread and the connection
      // ends after the answer.
      if (auto len = parser_->content_length(); len && *len <= kDropBodyBelow && !waitsToContinue) {
        refusal_ = std::move(refusal);
        return ReadBody();
      }
      refused_ = true;
      refusal->keep_alive(false);
      return Respond(std::move(*refusal));
    }
    ctx_.admitted = true;
    // Past the administrator check the connection is no longer pushed out
    // for others; one that was pushed out meanwhile just ends.
    if (!ctx_.userToken.empty() && !slot_->Keep()) return Close();
    if (waitsToContinue && !parser_->is_done()) {
      continueRes_.emplace(bhttp::status::continue_, header.version());
      Expire(options_.limits.writeStall);
      bhttp::async_write(stream_, *continueRes_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  // A piece at a time, each within the body's progress time.
  void ReadBody() {
    if (parser_->is_done()) return OnBody();
    Expire(options_.limits.bodyProgress);
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->RefuseRead(ec);
      self->ReadBody();
    });
  }

  void OnBody() {
    req_ = parser_->release();
    if (refusal_) {
      Response refusal = std::move(*refusal_);
      refusal_.reset();
      return Respond(std::move(refusal));
    }
    if (route_->blocking) {
      // A worker holds the connection now; it is not pushed out meanwhile.
      if (!slot_->Keep()) return Close();
      asio::post(workers_, [self = shared_from_this()] { self->Invoke(); });
    } else {
      Invoke();
    }
  }

  void Invoke() {
    std::optional<Response> res;
    bool taken = false;
    try {
      if (beast::websocket::is_upgrade(req_)) {
        Upgrade up(req_, ctx_, [this] {
          taken_ = true;
          stream_.ExpiresNever();  // the handler keeps its own time
          return WebSocket(std::move(stream_));
        });
        res = route_->handler->ServeUpgrade(up);
        taken = up.Taken();
      } else {
        res = route_->handler->Serve(req_, ctx_);
      }
    } catch (const std::exception& e) {
      // A failing handler costs its request, never the server.
      log::Error("http handler failed", utils::Error(e.what()), "path", std::string(req_.target()));
      res = ErrorAnswer(bhttp::status::internal_server_error);
    }
    if (taken) {
      slot_.reset();  // the connection belongs to the handler now
      return;
    }
    if (!res) res = ErrorAnswer(bhttp::status::internal_server_error);
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this(), r = std::move(*res)]() mutable { self->Respond(std::move(r)); });
  }

  void Respond(Response res) {
    res_ = std::move(res);
    if (req_.method() == bhttp::verb::head && !res_.body().empty()) {
      const auto n = res_.body().size();
      res_.body().clear();
      res_.content_length(n);
    } else {
      res_.prepare_payload();
    }
    // The header and the body's start go out in one TLS record; the rest
    // of the body is written from where it lies.
    out_.clear();
    bhttp::response_serializer<Response::body_type> header(res_);
    header.split(true);
    beast::error_code ec;
    while (!ec && !header.is_header_done()) {
      std::size_t n = 0;
      header.next(ec, [&](beast::error_code&, const auto& buffers) {
        n = asio::buffer_size(buffers);
        const std::size_t at = out_.size();
        out_.resize(at + n);
        asio::buffer_copy(asio::buffer(out_.data() + at, n), buffers);
      });
      header.consume(n);
    }
    if (ec) {
      log::Error("http answer cannot be written", utils::Error(ec.message()), "path", std::string(req_.target()));
      return Close();
    }
    body_ = res_.body().View();
    const std::size_t first = std::min(body_.size(), kFirstRecord - std::min(kFirstRecord, out_.size()));
    out_.append(body_.data(), first);
    body_.remove_prefix(first);
    outSent_ = 0;
    // An answer of several records leaves in full segments: fewer, larger
    // packets for the client to take. Uncorking sends the last one.
    Cork(!body_.empty());
    // The stall watchdog keeps the time instead of a timer per record.
    stream_.ExpiresNever();
    lastProgress_ = std::chrono::steady_clock::now();
    WatchStall();
    WriteSome();
  }

  // As much of the answer as the socket takes in one operation.
  void WriteSome() {
    const std::array<asio::const_buffer, 2> pieces{asio::const_buffer(out_.data() + outSent_, out_.size() - outSent_),
                                                   asio::const_buffer(body_.data(), body_.size())};
    stream_.async_write_some(pieces, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->lastProgress_ = std::chrono::steady_clock::now();
      const std::size_t head = std::min(n, self->out_.size() - self->outSent_);
      self->outSent_ += head;
      self->body_.remove_prefix(n - head);
      if (self->outSent_ < self->out_.size() || !self->body_.empty()) return self->WriteSome();
      self->stallTimer_.cancel();
      self->Cork(false);
      self->OnWritten();
    });
  }

  void Cork(bool on) {
    if (on == corked_) return;
    corked_ = on;
    const int v = on ? 1 : 0;
    // Only the packet sizes depend on it: a socket that refuses is written
    // as it is.
    (void)::setsockopt(stream_.Socket().native_handle(), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
  }

  // Closes the connection once no piece of the answer went out for the
  // write-stall time.
  void WatchStall() {
    stallTimer_.expires_at(lastProgress_ + options_.limits.writeStall);
    stallTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // the answer went out
      if (std::chrono::steady_clock::now() - self->lastProgress_ >= self->options_.limits.writeStall)
        return self->Close();
      self->WatchStall();
    });
  }

  void OnWritten() {
    const bool large = req_.body().size() >= kTrimAfterBytes || res_.body().size() >= kTrimAfterBytes;
    const bool keepAlive = res_.keep_alive();
    req_ = {};
    res_ = {};
    std::string().swap(out_);  // an idle connection holds no answer
    if (large) ReleaseFreedMemory(workers_);
    if (refused_) return LingerClose();
    if (!keepAlive) return Shutdown();
    ReadHeader(true);
  }

  void Shutdown() {
    Expire(kShutdownGrace);
    stream_.AsyncShutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
  }

  // After refusing unread input: stop sending, then read what the client
  // still sends for a moment, so that closing does not reset the connection
  // before the client has read the answer. What comes is dropped as it
  // lies, without decrypting it.
  void LingerClose() {
    beast::error_code ec;
    stream_.Socket().shutdown(Tcp::socket::shutdown_send, ec);
    stallTimer_.expires_after(kLingerOnRefusal);
    stallTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    Drain();
  }
  void Drain() {
    stream_.Socket().async_read_some(boost::asio::buffer(drainBuf_),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                       if (ec) return self->Close();
                                       self->Drain();
                                     });
  }

  void Close() {
    if (taken_) return;  // a handler's WebSocket now
    stallTimer_.cancel();
    beast::error_code ec;
    stream_.Socket().shutdown(Tcp::socket::shutdown_both, ec);
    stream_.Close();
    // Many connections that end together (a flood of idle ones) leave their
    // buffers spread over the heap.
    ReleaseFreedMemory(workers_);
  }

  static constexpr std::size_t kFirstRecord = detail::kTlsRecord;
  // What an idle connection's first read takes.
  static constexpr std::size_t kIdleRead = 4096;
  // The largest body of a refused request that is read (and dropped) to
  // keep the connection.
  static constexpr std::size_t kDropBodyBelow = 64 * 1024;

  TlsStream stream_;
  const Router& router_;
  asio::thread_pool& workers_;
  const ServerOptions& options_;
  std::unique_ptr<detail::ConnectionTable::Slot> slot_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::empty_body>> continueRes_;
  // The answer being written: its header with the body's start, then the
  // rest of the body (the answer's own bytes or the embedded ones).
  std::string out_;
  std::size_t outSent_ = 0;
  std::string_view body_;
  asio::steady_timer stallTimer_;
  std::chrono::steady_clock::time_point lastProgress_;
  const Route* route_ = nullptr;
  RequestContext ctx_;
  std::optional<Response> refusal_;  // sent once the small body is dropped
  bool refused_ = false;             // the answer refuses input that is left unread
  bool taken_ = false;
  bool corked_ = false;
  std::array<char, 4096> drainBuf_;
  Request req_;
  Response res_;
};

// Each run by one thread: asio then queues a context's completions for that
// thread alone instead of waking the others.
std::vector<std::unique_ptr<asio::io_context>> IoContexts(int threads) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (int i = 0; i < std::max(1, threads); ++i) out.push_back(std::make_unique<asio::io_context>(1));
  return out;
}

}  // namespace

void ReleaseFreedMemory(asio::thread_pool& pool) {
  if (gTrimQueued.exchange(true)) return;  // one queued trim serves every request before it
  asio::post(pool, [] {
    gTrimQueued = false;
    ::malloc_trim(0);
  });
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::size_t ConnectionCeilingFor(std::size_t wanted) {
  RaiseOpenFileLimit();
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  return std::max<std::size_t>(1, std::min<std::size_t>(wanted, lim.rlim_cur / 4));
}

Server::Server(Router router, TlsConfig tls, ServerOptions options)
    : router_(std::move(router)),
      tls_(std::move(tls)),
      options_(std::move(options)),
      connections_(ConnectionCeilingFor(options_.limits.maxConnections)),
      io_(IoContexts(options_.ioThreads)),
      workers_(static_cast<std::size_t>(std::max(1, options_.workerThreads))),
      acceptor_(*io_.front()) {
  FixAllocatorThresholds();
}

Server::~Server() {
  Stop();
  workers_.join();
  // The handlers go while the I/O context still takes posted work: what
  // they end (a WebSocket's subscriptions) may still post to a connection.
  router_ = Router();
}

utils::Error Server::Listen() {
  auto split = options_.address.rfind(':');
  if (split == std::string::npos) return utils::Error("listen tcp " + options_.address + ": missing port in address");
  std::string host = options_.address.substr(0, split);
  const std::string port = options_.address.substr(split + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  beast::error_code ec;
  Tcp::resolver resolver(*io_.front());
  auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port, Tcp::resolver::passive, ec);
  if (ec) return utils::Error("listen tcp " + options_.address + ": " + ec.message());
  std::optional<Tcp::endpoint> ep;
  for (const auto& r : results)
    if (!ep || (r.endpoint().address().is_v4() && !ep->address().is_v4())) ep = r.endpoint();
  if (!ep) return utils::Error("listen tcp " + options_.address + ": no address");
  RaiseOpenFileLimit();
  acceptor_.open(ep->protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(*ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return utils::Error("listen tcp " + options_.address + ": " + ec.message());
  return {};
}

unsigned short Server::Port() const {
  beast::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Accept() {
  // Connections go to the I/O contexts in turn; the accept itself stays on
  // the first one.
  asio::io_context& target = *io_[nextIo_];
  nextIo_ = (nextIo_ + 1) % io_.size();
  acceptor_.async_accept(target, [this](beast::error_code ec, Tcp::socket socket) {
    if (stopped_) return;
    if (ec) {
      // Out of descriptors or a connection aborted before accept: try again
      // shortly instead of spinning.
      auto timer = std::make_shared<asio::steady_timer>(*io_.front(), 50ms);
      timer->async_wait([this, timer](beast::error_code) {
        if (!stopped_) Accept();
      });
      return;
    }
    socket.set_option(Tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(socket), *tls_, router_, workers_, options_);
    if (auto slot = connections_.Open(Connection::Closer(conn))) {
      conn->Run(std::move(slot));
    } else {
      RefuseAtCeiling();  // the connection closes as it goes
    }
    Accept();
  });
}

void Server::RefuseAtCeiling() {
  // Once a minute at most: a flood would fill the log otherwise.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto last = refusalLogged_.load();
  if (last != 0 && now - last < std::chrono::steady_clock::duration(60s).count()) return;
  if (!refusalLogged_.compare_exchange_strong(last, now)) return;
  log::Warn("refusing connections: every open connection passed the administrator check", "open",
            std::to_string(connections_.Size()), "ceiling", std::to_string(connections_.Ceiling()));
}

utils::Error Server::Serve() {
  if (!acceptor_.is_open()) return utils::Error("server is not listening");
  Accept();
  // A context with no connection yet waits for one instead of returning.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
  for (auto& io : io_) idle.push_back(asio::make_work_guard(*io));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < io_.size(); ++i) threads.emplace_back([io = io_[i].get()] { io->run(); });
  io_.front()->run();
  for (auto& io : io_) io->stop();  // the first one may have stopped on its own
  for (auto& t : threads) t.join();
  if (stopped_) return {};
  return utils::Error("server stopped");
}

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  asio::post(*io_.front(), [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    for (auto& io : io_) io->stop();
  });
}

}  // namespace olvaris::http
