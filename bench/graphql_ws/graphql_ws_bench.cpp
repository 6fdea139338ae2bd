// The GraphQL endpoint over WebSockets ("graphql-transport-ws"), against
// the transport tests' server with fake resolvers, on loopback:
//  - a cached query of 25 rows (xmlElements, the same text every time) run
//    back to back over 1 connection and over 8 at once: operations per
//    second and the latency from subscribe to complete;
//  - 1,000 connections: the server's resident memory per connection, idle
//    and with a running page subscription each, and the time from sending
//    one triggerSync until every subscriber has its new page.
// The server is started here and ends with this process.
// Usage: graphql_ws_bench [--server PATH] [--seconds N] [--subscribers N]
//                         [--rounds N] [--take N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kQuery =
    R"({"query":"query xmlElements { xmlElements { elements { id name path parentId } } }"})";
constexpr std::chrono::minutes kDeadline{15};

struct Options {
  std::string server = OLVARIS_GQL_TEST_SERVER;
  double seconds = 5;
  int subscribers = 1000;
  int rounds = 5;
  int take = 25;
};

[[noreturn]] void Die(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "graphql_ws_bench: %s\n", why.c_str());
  std::exit(1);
}

// The test server as a child process; it ends when our end of its stdin closes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& path) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) Die("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ)) Die("cannot start " + path);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    unsigned port = 0;
    if (!f || std::fscanf(f, "PORT %u", &port) != 1) Die("the server printed no port");
    std::fclose(f);
    port_ = static_cast<unsigned short>(port);
  }
  ~ServerProcess() {
    ::close(stdin_);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short Port() const { return port_; }
  // A field of /proc/<pid>/status ("VmRSS" in KiB, "Threads").
  long Status(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    Die("no " + field + " in the server's status");
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  unsigned short port_ = 0;
};

// The "type" of a frame the server wrote: it comes before the payload.
std::string_view TypeOf(std::string_view text) {
  constexpr std::string_view key = "\"type\":\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  return text.substr(at, text.find('"', at) - at);
}

// One acknowledged graphql-transport-ws connection. Blocking calls, except
// ArmRead, whose completion runs on the shared io_context.
class Connection {
 public:
  Connection(asio::io_context& io, asio::ssl::context& tls, unsigned short port) : ws_(io, tls) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
      r.set("user-token", "tok-bench");
      r.set(beast::http::field::sec_websocket_protocol, "graphql-transport-ws");
    }));
    ws_.handshake("localhost", "/api/graphql");
    ws_.text(true);
    Send(R"({"type":"connection_init"})");
    if (TypeOf(Read()) != "connection_ack") Die("no connection_ack");
  }

  void Send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // The next frame that is not a keep-alive.
  std::string Read() {
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      std::string text = beast::buffers_to_string(buffer_.data());
      if (TypeOf(text) != "ping") return text;
    }
  }
  // Runs one operation: the text of its "next" frame; "complete" read too.
  std::string Run(const std::string& id, std::string_view payload) {
    Send(R"({"id":")" + id + R"(","type":"subscribe","payload":)" + std::string(payload) + "}");
    std::string next = Read();
    if (TypeOf(next) != "next") Die("expected next, got " + next.substr(0, 200));
    if (TypeOf(Read()) != "complete") Die("expected complete");
    return next;
  }
  // Reads asynchronously until a "next" frame, then calls done with its text.
  template <class F>
  void ArmRead(F done) {
    buffer_.clear();
    ws_.async_read(buffer_, [this, done](beast::error_code ec, std::size_t) mutable {
      if (ec) Die("read failed: " + ec.message());
      std::string text = beast::buffers_to_string(buffer_.data());
      if (TypeOf(text) == "ping") return ArmRead(std::move(done));
      done(std::move(text));
    });
  }

 private:
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
};

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t i = static_cast<std::size_t>(p / 100 * static_cast<double>(sorted.size()));
  return sorted[std::min(i, sorted.size() - 1)];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Back-to-back queries over `conns` connections, one thread each.
void QueryRate(const Options& o, asio::ssl::context& tls, unsigned short port, int conns) {
  asio::io_context io;
  std::vector<std::unique_ptr<Connection>> cs;
  for (int i = 0; i < conns; ++i) cs.push_back(std::make_unique<Connection>(io, tls, port));
  // The answer is checked once; every later run of the text hits the document cache.
  auto first = Json::parse(cs[0]->Run("check", kQuery));
  if (first["payload"]["data"]["xmlElements"]["elements"].size() != 25) Die("not 25 rows: " + first.dump());

  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(conns));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto warmUp = std::chrono::duration<double>(std::min(1.0, o.seconds / 5));
  const auto span = std::chrono::duration<double>(o.seconds);
  Clock::time_point start, end;
  for (int t = 0; t < conns; ++t)
    threads.emplace_back([&, t] {
      Connection& c = *cs[static_cast<std::size_t>(t)];
      auto& lat = latencies[static_cast<std::size_t>(t)];
      lat.reserve(1 << 20);
      std::uint64_t n = 0;
      const auto warmEnd = Clock::now() + warmUp;
      while (Clock::now() < warmEnd) c.Run("w" + std::to_string(n++), kQuery);
      while (!go.load()) std::this_thread::yield();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        c.Run("q" + std::to_string(n++), kQuery);
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  std::this_thread::sleep_for(warmUp + std::chrono::milliseconds(100));
  start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(span);
  go = true;
  for (auto& th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf(
      "cached 25-row query, %d connection%s: %9.0f ops/s  p50 %7.0f us  p90 %7.0f us  p99 %7.0f us  (%zu ops)\n", conns,
      conns == 1 ? " " : "s", static_cast<double>(all.size()) / secs, Percentile(all, 50), Percentile(all, 90),
      Percentile(all, 99), all.size());
}

// Memory per connection and one event to every subscriber.
void Fanout(const Options& o, asio::ssl::context& tls, const ServerProcess& server) {
  asio::io_context io;
  const std::string page = R"({"query":"subscription Page($take: Int!) { cadRecordings(skip: 0, take: $take, )"
                           R"(filter: {dateFilter: {}, sortFilter: {}}) { sync { syncId } cadData { totalCount )"
                           R"(recordings { identifier eventId dispatchTime category officer dispatchId metaData )"
                           R"(cameraId } } } }","variables":{"take":)" +
                           std::to_string(o.take) + "}}";
  const std::string trigger = R"({"query":"mutation { triggerSync { success } }"})";
  // Whatever the first operations set up lazily is in the baseline.
  auto control = std::make_unique<Connection>(io, tls, server.Port());
  control->Run("warm", kQuery);
  {
    Connection warm(io, tls, server.Port());
    warm.Send(R"({"id":"p","type":"subscribe","payload":)" + page + "}");
    warm.Read();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long base = server.Status("VmRSS"), baseThreads = server.Status("Threads");

  const auto n = static_cast<std::size_t>(o.subscribers);
  std::vector<std::unique_ptr<Connection>> subs;
  for (std::size_t i = 0; i < n; ++i) subs.push_back(std::make_unique<Connection>(io, tls, server.Port()));
  const long idle = server.Status("VmRSS");
  for (std::size_t i = 0; i < n; ++i) {
    subs[i]->Send(R"({"id":"p","type":"subscribe","payload":)" + page + "}");
    if (TypeOf(subs[i]->Read()) != "next") Die("no first page");
  }
  const long subscribed = server.Status("VmRSS"), threads = server.Status("Threads");
  std::printf(
      "%zu connections: server RSS %ld KiB before; per connection idle %.1f KiB, with a page "
      "subscription (take %d) %.1f KiB; server threads %ld -> %ld\n",
      n, base, static_cast<double>(idle - base) / static_cast<double>(n), o.take,
      static_cast<double>(subscribed - base) / static_cast<double>(n), baseThreads, threads);

  std::vector<double> lasts;
  for (int round = 1; round <= o.rounds; ++round) {
    std::vector<Clock::time_point> arrived(n);
    const std::string expect = "\"syncId\":" + std::to_string(round);
    std::atomic<std::size_t> wrong{0};
    for (std::size_t i = 0; i < n; ++i)
      subs[i]->ArmRead([&, i](std::string text) {
        arrived[i] = Clock::now();
        const auto at = text.find(expect);
        if (at == std::string::npos || std::isdigit(static_cast<unsigned char>(text[at + expect.size()]))) ++wrong;
      });
    const auto t0 = Clock::now();
    control->Send(R"({"id":"t)" + std::to_string(round) + R"(","type":"subscribe","payload":)" + trigger + "}");
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) pool.emplace_back([&] { io.run(); });
    for (auto& th : pool) th.join();
    io.restart();
    control->Read();  // next
    control->Read();  // complete
    if (wrong) Die(std::to_string(wrong.load()) + " subscribers got another page than expected");
    std::vector<double> ms;
    for (auto& a : arrived) ms.push_back(Ms(a - t0));
    std::sort(ms.begin(), ms.end());
    std::printf("  event to %zu subscribers, round %d: first %6.1f ms  p50 %6.1f ms  p99 %6.1f ms  last %6.1f ms\n", n,
                round, ms.front(), Percentile(ms, 50), Percentile(ms, 99), ms.back());
    lasts.push_back(ms.back());
  }
  std::sort(lasts.begin(), lasts.end());
  std::printf("  event to all %zu subscribers: median of %d rounds %.1f ms (best %.1f, worst %.1f)\n", n, o.rounds,
              Percentile(lasts, 50), lasts.front(), lasts.back());
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--server")
      o.server = v;
    else if (k == "--seconds")
      o.seconds = std::atof(v.c_str());
    else if (k == "--subscribers")
      o.subscribers = std::atoi(v.c_str());
    else if (k == "--rounds")
      o.rounds = std::atoi(v.c_str());
    else if (k == "--take")
      o.take = std::atoi(v.c_str());
    else
      Die("unknown option " + k);
  }
  if ((argc - 1) % 2) Die("options come in pairs");
  if (o.seconds <= 0 || o.subscribers < 1 || o.rounds < 1 || o.take < 0) Die("bad option value");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  // Each side holds a descriptor per connection.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  if (nofile.rlim_cur < static_cast<rlim_t>(o.subscribers) + 64) Die("too few file descriptors allowed");
  // A wedged server ends the run rather than hanging it.
  std::thread([] {
    std::this_thread::sleep_for(kDeadline);
    Die("gave up after the deadline");
  }).detach();

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("%u cores, load %s\n", std::thread::hardware_concurrency(), load.c_str());
  try {
    {
      ServerProcess server(o.server);
      QueryRate(o, tls, server.Port(), 1);
      QueryRate(o, tls, server.Port(), 8);
    }
    // A fresh server, so that the memory figures start from a quiet process.
    ServerProcess server(o.server);
    Fanout(o, tls, server);
  } catch (const std::exception& e) {
    Die(e.what());
  }
  return 0;
}
