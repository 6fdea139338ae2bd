#include "internal/http/tls_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/http/testing/support.h"

namespace olvaris::http {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Outcome {
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

// A server-side TlsStream on a thread of its own, connected to a blocking
// client on the test's thread.
class TlsPair {
 public:
  // `shrink`: small socket buffers on both ends, so that a few records
  // fill them.
  explicit TlsPair(bool shrink = false) : tls_(testing::TestTls()), client_(clientIo_, clientCtx_) {
    clientCtx_.set_verify_mode(asio::ssl::verify_none);
    Tcp::acceptor acceptor(io_, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto& raw = client_.next_layer();
    raw.open(Tcp::v4());
    if (shrink) raw.set_option(asio::socket_base::receive_buffer_size(4096));
    raw.connect(acceptor.local_endpoint());
    Tcp::socket accepted = acceptor.accept();
    if (shrink) accepted.set_option(asio::socket_base::send_buffer_size(4096));
    server_.emplace(std::move(accepted), *tls_);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsPair() {
    asio::post(io_, [this] {
      server_->Close();  // what is still pending ends
      server_.reset();
    });
    work_.reset();
    thread_.join();
  }

  // Starts `op(stream, done)` on the server's thread; the future has what
  // `done` was given.
  template <class Op>
  std::future<Outcome> OnServer(Op op) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto result = promise->get_future();
    asio::post(io_, [this, op = std::move(op), promise]() mutable {
      op(*server_, [promise](boost::system::error_code ec, std::size_t n = 0) { promise->set_value({ec, n}); });
    });
    return result;
  }

  void Handshake() {
    auto server = OnServer([](TlsStream& s, auto done) { s.AsyncHandshake([done](auto ec) { done(ec); }); });
    client_.handshake(asio::ssl::stream_base::client);
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    ASSERT_FALSE(server.get().ec);
  }

  // Reads until `n` bytes came; each read's size (at most one record each).
  std::string Read(std::size_t n, std::vector<std::size_t>* reads = nullptr) {
    std::string out;
    std::vector<char> buf(64 * 1024);
    while (out.size() < n) {
      const std::size_t got = client_.read_some(asio::buffer(buf));
      if (reads) reads->push_back(got);
      out.append(buf.data(), got);
    }
    return out;
  }

  asio::ssl::stream<Tcp::socket>& Client() { return client_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  TlsConfig tls_;
  asio::io_context clientIo_;
  asio::ssl::context clientCtx_{asio::ssl::context::tls_client};
  asio::ssl::stream<Tcp::socket> client_;
  std::optional<TlsStream> server_;
  std::thread thread_;
};

std::string Pattern(std::size_t n, std::size_t seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

// Whatever the buffers' shapes, their bytes arrive whole and in order; a
// large buffer goes out a full record at a time from where it lies, and
// small ones that follow each other share records.
TEST(TlsStreamTest, BuffersOfEveryShapeArriveWholeInTheirRecords) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> records;  // the payloads the client reads, in order
  };
  const std::vector<Case> cases = {
      {{1}, {1}},
      {{2, 10}, {12}},                         // a WebSocket frame's header and payload
      {{2, 30000}, {16384, 13618}},            // the header fills the first record with the payload's start
      {{16384, 16384, 5}, {16384, 16384, 5}},  // full records stay as they are
      {{70000}, {16384, 16384, 16384, 16384, 4464}},
      {{100, 16300, 20000, 3}, {16384, 16384, 3635}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    TlsPair pair;
    pair.Handshake();
    std::vector<std::string> parts;
    std::string whole;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      parts.push_back(Pattern(c.sizes[i], i));
      whole += parts.back();
    }
    auto sent = pair.OnServer([&parts](TlsStream& s, auto done) {
      std::vector<asio::const_buffer> buffers;
      for (const auto& p : parts) buffers.push_back(asio::buffer(p));
      asio::async_write(s, buffers, done);
    });
    std::vector<std::size_t> reads;
    EXPECT_EQ(pair.Read(whole.size(), &reads), whole);
    EXPECT_EQ(reads, c.records);
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    const Outcome o = sent.get();
    EXPECT_FALSE(o.ec) << o.ec.message();
    EXPECT_EQ(o.bytes, whole.size());
  }
}

// A write that fills the socket completes with what went out; the record
// OpenSSL kept goes out with the next write, neither lost nor doubled.
TEST(TlsStreamTest, WritesIntoAFullSocketCompleteWithWhatWentOut) {
  TlsPair pair(/*shrink=*/true);
  pair.Handshake();
  const std::string data = Pattern(5u << 20, 3);
  struct Progress {
    std::size_t sent = 0;
    int operations = 0;
    int partial = 0;  // operations that stopped short of their limit
  };
  auto progress = std::make_shared<Progress>();
  auto sent = pair.OnServer([&data, progress](TlsStream& s, auto done) {
    auto next = std::make_shared<std::function<void()>>();
    *next = [&s, &data, progress, next, done] {
      const std::size_t left = data.size() - progress->sent;
      s.async_write_some(asio::buffer(data.data() + progress->sent, left),
                         [progress, next, done, left](boost::system::error_code ec, std::size_t n) {
                           ++progress->operations;
                           if (n < std::min(left, detail::kMaxWritePerOperation)) ++progress->partial;
                           progress->sent += n;
                           if (ec || n == left) {
                             auto keep = std::move(*next);  // ends the cycle of the loop's function
                             return done(ec, progress->sent);
                           }
                           (*next)();
                         });
    };
    (*next)();
  });
  // The server fills the socket before the client reads anything.
  EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(pair.Read(data.size()) == data);
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  const Outcome o = sent.get();
  EXPECT_FALSE(o.ec) << o.ec.message();
  EXPECT_EQ(o.bytes, data.size());
  EXPECT_GT(progress->partial, 0) << progress->operations << " operations";
}

// A peer that goes away fails the pending operation with an error of its
// kind: never data, never a hang, and never SIGPIPE for the whole process.
TEST(TlsStreamTest, APeerThatGoesAwayFailsTheOperation) {
  {
    SCOPED_TRACE("close_notify, then the socket closes");
    TlsPair pair;
    pair.Handshake();
    auto read = pair.OnServer([buf = std::make_shared<std::array<char, 256>>()](TlsStream& s, auto done) {
      s.async_read_some(asio::buffer(*buf), [buf, done](auto ec, std::size_t n) { done(ec, n); });
    });
    boost::system::error_code ec;
    // The client's shutdown waits for the server's close_notify, which
    // never comes: its socket is shut down under it.
    std::thread shut([&] { pair.Client().shutdown(ec); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    const Outcome o = read.get();
    EXPECT_EQ(o.ec, asio::error::eof) << o.ec.message();
    pair.Client().next_layer().shutdown(Tcp::socket::shutdown_both, ec);
    shut.join();
  }
  {
    SCOPED_TRACE("half a record, then the socket closes");
    TlsPair pair;
    pair.Handshake();
    auto read = pair.OnServer([buf = std::make_shared<std::array<char, 256>>()](TlsStream& s, auto done) {
      s.async_read_some(asio::buffer(*buf), [buf, done](auto ec, std::size_t n) { done(ec, n); });
    });
    // An application-data record header announcing 100 bytes, and 50 of them.
    std::string half = {0x17, 0x03, 0x03, 0x00, 0x64};
    half += std::string(50, 'x');
    asio::write(pair.Client().next_layer(), asio::buffer(half));
    pair.Client().next_layer().shutdown(Tcp::socket::shutdown_send);
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    const Outcome o = read.get();
    EXPECT_EQ(o.ec, asio::ssl::error::stream_truncated) << o.ec.message();
  }
  {
    SCOPED_TRACE("the socket is reset under a long write");
    TlsPair pair(/*shrink=*/true);
    pair.Handshake();
    const std::string data = Pattern(8u << 20, 5);
    auto sent = pair.OnServer([&data](TlsStream& s, auto done) { asio::async_write(s, asio::buffer(data), done); });
    EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
    pair.Client().next_layer().set_option(asio::socket_base::linger(true, 0));
    pair.Client().next_layer().close();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    const Outcome o = sent.get();
    EXPECT_TRUE(o.ec == asio::error::connection_reset || o.ec == asio::error::broken_pipe) << o.ec.message();
    EXPECT_LT(o.bytes, data.size());
    // The socket has taken its reset; writing again fails with EPIPE.
    auto again = pair.OnServer([&data](TlsStream& s, auto done) { s.async_write_some(asio::buffer(data), done); });
    ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(again.get().ec);
  }
}

// A deadline ends the handshake, read or write pending at it with
// beast::error::timeout and closes the socket; one passed with nothing
// pending fails the next operation at once; ExpiresNever lifts it.
TEST(TlsStreamTest, DeadlinesEndOperationsAsATcpStreamsDo) {
  const auto timedOut = [](std::future<Outcome>& f) {
    if (f.wait_for(10s) != std::future_status::ready) return ::testing::AssertionFailure() << "still pending";
    const Outcome o = f.get();
    if (o.ec != boost::beast::error::timeout) return ::testing::AssertionFailure() << o.ec.message();
    return ::testing::AssertionSuccess();
  };
  auto buf = std::make_shared<std::array<char, 256>>();
  const auto read = [buf](TlsStream& s, auto done) {
    s.async_read_some(asio::buffer(*buf), [buf, done](auto ec, std::size_t n) { done(ec, n); });
  };
  {
    SCOPED_TRACE("a client that says nothing");
    TlsPair pair;
    auto handshake = pair.OnServer([](TlsStream& s, auto done) {
      s.ExpiresAfter(100ms);
      s.AsyncHandshake([done](auto ec) { done(ec); });
    });
    EXPECT_TRUE(timedOut(handshake));
  }
  {
    SCOPED_TRACE("a read pending at the deadline");
    TlsPair pair;
    pair.Handshake();
    auto pending = pair.OnServer([read](TlsStream& s, auto done) {
      s.ExpiresAfter(100ms);
      read(s, done);
    });
    EXPECT_TRUE(timedOut(pending));
  }
  {
    SCOPED_TRACE("a deadline passed before the read");
    TlsPair pair;
    pair.Handshake();
    pair.OnServer([](TlsStream& s, auto done) {
          s.ExpiresAfter(10ms);
          done({});
        })
        .wait();
    std::this_thread::sleep_for(100ms);
    auto late = pair.OnServer(read);
    EXPECT_TRUE(timedOut(late));
  }
  {
    SCOPED_TRACE("a deadline lifted");
    TlsPair pair;
    pair.Handshake();
    auto lifted = pair.OnServer([read](TlsStream& s, auto done) {
      s.ExpiresAfter(50ms);
      s.ExpiresNever();
      read(s, done);
    });
    EXPECT_EQ(lifted.wait_for(300ms), std::future_status::timeout);
    asio::write(pair.Client(), asio::buffer(std::string("ping")));
    ASSERT_EQ(lifted.wait_for(10s), std::future_status::ready);
    const Outcome o = lifted.get();
    EXPECT_FALSE(o.ec) << o.ec.message();
    EXPECT_EQ(o.bytes, 4u);
  }
}

// The shutdown sends close_notify and completes with the peer's.
TEST(TlsStreamTest, ShutdownExchangesCloseNotify) {
  TlsPair pair;
  pair.Handshake();
  auto shut = pair.OnServer([](TlsStream& s, auto done) { s.AsyncShutdown([done](auto ec) { done(ec); }); });
  char c;
  boost::system::error_code ec;
  pair.Client().read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();  // the server's close_notify
  EXPECT_EQ(shut.wait_for(200ms), std::future_status::timeout);
  pair.Client().shutdown(ec);
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_EQ(shut.wait_for(10s), std::future_status::ready);
  const Outcome o = shut.get();
  EXPECT_FALSE(o.ec) << o.ec.message();
}

}  // namespace
}  // namespace olvaris::http
