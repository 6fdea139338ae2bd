// The GraphQL endpoint over WebSockets ("graphql-transport-ws"), against
// the transport tests' server with fake resolvers, on loopback:
//  - a cached query of 25 rows (xmlElements, the same text every time) run
//    back to back over 1 connection and over 8 at once: operations per
//    second and the latency from subscribe to complete;
//  - page subscriptions spread over some sockets (default 10,000 over 100),
//    on our server, on an earlier build's (--baseline-server) and on the npm
//    graphql-ws server (graphql_ws_server.mjs, when --npm-server is given)
//    side by side: the server's memory per
//    socket and per subscription, its threads before and after, its CPU
//    while idle, and, in rounds taking turns between them, the time from
//    one triggerSync until every subscription has its new page, with one
//    more socket whose page never reads.
// The servers are started here and end with this process.
// Usage: graphql_ws_bench [--server PATH] [--baseline-server PATH]
//                         [--npm-server "node graphql_ws_server.mjs"]
//                         [--seconds N] [--subscribers N] [--sockets N]
//                         [--rounds N] [--take N] [--idle-seconds N]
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
#include <sstream>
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
  std::string baselineServer;  // an earlier build's graphql_test_server; empty: none
  std::string npmServer;       // a command line, split at spaces; empty: ours alone
  double seconds = 5;
  int subscribers = 10000;
  int sockets = 100;
  int rounds = 5;
  int take = 25;
  double idleSeconds = 5;
};

[[noreturn]] void Die(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "graphql_ws_bench: %s\n", why.c_str());
  std::exit(1);
}

// The test server as a child process; it ends when our end of its stdin closes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& command) {
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty()) Die("no server command");
    const std::string& path = args[0];
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) Die("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ)) Die("cannot start " + path);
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
  // User and system CPU time so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  unsigned short port_ = 0;
};

// The "type" of a frame the server wrote: it comes before the payload.
std::string_view TypeOf(std::string_view text) {
  constexpr std::string_view kKey = "\"type\":\"";
  auto at = text.find(kKey);
  if (at == std::string_view::npos) return {};
  at += kKey.size();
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
  // Reads asynchronously; each frame but a keep-alive goes to done, which
  // says whether to read on.
  template <class F>
  void ArmRead(F done) {
    buffer_.clear();
    ws_.async_read(buffer_, [this, done](beast::error_code ec, std::size_t) mutable {
      if (ec) Die("read failed: " + ec.message());
      std::string text = beast::buffers_to_string(buffer_.data());
      if (TypeOf(text) == "ping") return ArmRead(std::move(done));
      if (done(std::move(text))) ArmRead(std::move(done));
    });
  }

 private:
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
};

// This process's user and system CPU time so far, in seconds.
double OwnCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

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

const char* const kTrigger = R"({"query":"mutation { triggerSync { success } }"})";

std::string PagePayload(int take) {
  return R"({"query":"subscription Page($take: Int!) { cadRecordings(skip: 0, take: $take, )"
         R"(filter: {dateFilter: {}, sortFilter: {}}) { sync { syncId } cadData { totalCount )"
         R"(recordings { identifier eventId dispatchTime category officer dispatchId metaData )"
         R"(cameraId } } } }","variables":{"take":)" +
         std::to_string(take) + "}}";
}

// One server with its page subscriptions spread over sockets.
struct Side {
  std::string name;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Connection> control;
  std::vector<std::unique_ptr<Connection>> sockets;
  std::vector<int> perSocket;
  std::unique_ptr<Connection> stalled;  // its page is never read after the first
  std::vector<double> lasts;
  std::vector<double> cpuMs;  // the server's, per round
  int triggers = 0;
};

void OpenSide(const Options& o, asio::io_context& io, asio::ssl::context& tls, Side& side) {
  ServerProcess& server = *side.server;
  const std::string page = PagePayload(o.take);
  side.control = std::make_unique<Connection>(io, tls, server.Port());
  side.control->Run("warm", kQuery);
  {
    // Whatever the first page sets up lazily is in the baseline.
    Connection warm(io, tls, server.Port());
    warm.Send(R"({"id":"w","type":"subscribe","payload":)" + page + "}");
    warm.Read();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long base = server.Status("VmRSS"), baseThreads = server.Status("Threads");
  const auto nsock = static_cast<std::size_t>(o.sockets);
  for (std::size_t i = 0; i < nsock; ++i) {
    side.sockets.push_back(std::make_unique<Connection>(io, tls, server.Port()));
    side.perSocket.push_back(o.subscribers / o.sockets + (static_cast<int>(i) < o.subscribers % o.sockets ? 1 : 0));
  }
  const long connected = server.Status("VmRSS");
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < nsock; ++i) {
    for (int k = 0; k < side.perSocket[i]; ++k)
      side.sockets[i]->Send(R"({"id":"p)" + std::to_string(k) + R"(","type":"subscribe","payload":)" + page + "}");
    for (int k = 0; k < side.perSocket[i]; ++k)
      if (TypeOf(side.sockets[i]->Read()) != "next") Die(side.name + ": no first page");
  }
  const double opening = Ms(Clock::now() - t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long subscribed = server.Status("VmRSS"), threads = server.Status("Threads");
  // A page that stops reading: as many subscriptions as a socket above.
  side.stalled = std::make_unique<Connection>(io, tls, server.Port());
  for (int k = 0; k < side.perSocket[0]; ++k)
    side.stalled->Send(R"({"id":"s)" + std::to_string(k) + R"(","type":"subscribe","payload":)" + page + "}");
  for (int k = 0; k < side.perSocket[0]; ++k) side.stalled->Read();
  std::printf(
      "%s: %d subscriptions over %d sockets opened in %.0f ms; server RSS %ld KiB before, per socket %.1f KiB, "
      "per subscription (take %d) %.2f KiB; threads %ld -> %ld\n",
      side.name.c_str(), o.subscribers, o.sockets, opening, base,
      static_cast<double>(connected - base) / static_cast<double>(o.sockets), o.take,
      static_cast<double>(subscribed - connected) / static_cast<double>(o.subscribers), baseThreads, threads);
}

void IdleCpu(const Options& o, const std::vector<Side*>& sides) {
  std::vector<double> before;
  for (auto* s : sides) before.push_back(s->server->CpuSeconds());
  std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
  for (std::size_t i = 0; i < sides.size(); ++i)
    std::printf("%s: idle with every subscription open, %.1f s: CPU %.2f %% of one core; threads %ld\n",
                sides[i]->name.c_str(), o.idleSeconds,
                100 * (sides[i]->server->CpuSeconds() - before[i]) / o.idleSeconds,
                sides[i]->server->Status("Threads"));
}

// One triggerSync, then waits until every subscription has its new page.
void Round(const Options& o, asio::io_context& io, Side& side) {
  const int round = ++side.triggers;
  const std::string expect = "\"syncId\":" + std::to_string(round);
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(o.subscribers));
  std::mutex mu;
  std::atomic<std::size_t> wrong{0};
  Clock::time_point t0;
  for (std::size_t i = 0; i < side.sockets.size(); ++i) {
    auto left = std::make_shared<int>(side.perSocket[i]);
    side.sockets[i]->ArmRead([&, left](std::string text) {
      const double at = Ms(Clock::now() - t0);
      const auto pos = text.find(expect);
      if (pos == std::string::npos || std::isdigit(static_cast<unsigned char>(text[pos + expect.size()]))) ++wrong;
      {
        std::lock_guard lk(mu);
        ms.push_back(at);
      }
      return --*left > 0;
    });
  }
  const double cpu0 = side.server->CpuSeconds(), own0 = OwnCpuSeconds();
  t0 = Clock::now();
  side.control->Send(R"({"id":"t)" + std::to_string(round) + R"(","type":"subscribe","payload":)" + kTrigger + "}");
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) pool.emplace_back([&] { io.run(); });
  for (auto& th : pool) th.join();
  io.restart();
  side.control->Read();  // next
  side.control->Read();  // complete
  const double cpu = side.server->CpuSeconds() - cpu0, own = OwnCpuSeconds() - own0;
  if (wrong) Die(side.name + ": " + std::to_string(wrong.load()) + " subscriptions got another page than expected");
  std::sort(ms.begin(), ms.end());
  std::printf(
      "  %-10s round %d: event to %zu subscriptions: first %6.1f ms  p50 %6.1f ms  p99 %6.1f ms  last %6.1f ms"
      "  (CPU: server %.0f ms, client %.0f ms)\n",
      side.name.c_str(), round, ms.size(), ms.front(), Percentile(ms, 50), Percentile(ms, 99), ms.back(), 1000 * cpu,
      1000 * own);
  side.lasts.push_back(ms.back());
  side.cpuMs.push_back(1000 * cpu);
}

void Fanout(const Options& o, asio::ssl::context& tls) {
  asio::io_context io;
  std::vector<std::unique_ptr<Side>> sides;
  sides.push_back(std::make_unique<Side>());
  sides.back()->name = "olvaris";
  sides.back()->server = std::make_unique<ServerProcess>(o.server);
  if (!o.baselineServer.empty()) {
    sides.push_back(std::make_unique<Side>());
    sides.back()->name = "baseline";
    sides.back()->server = std::make_unique<ServerProcess>(o.baselineServer);
  }
  if (!o.npmServer.empty()) {
    sides.push_back(std::make_unique<Side>());
    sides.back()->name = "graphql-ws";
    sides.back()->server = std::make_unique<ServerProcess>(o.npmServer);
  }
  std::vector<Side*> all;
  for (auto& s : sides) {
    OpenSide(o, io, tls, *s);
    all.push_back(s.get());
  }
  IdleCpu(o, all);
  // Taking turns, so that both see the same machine.
  for (int r = 0; r < o.rounds; ++r)
    for (auto* s : all) Round(o, io, *s);
  for (auto* s : all) {
    std::sort(s->lasts.begin(), s->lasts.end());
    std::sort(s->cpuMs.begin(), s->cpuMs.end());
    std::printf(
        "%s: event to all %d subscriptions (one page stalled): median of %d rounds %.1f ms (best %.1f, worst %.1f); "
        "server CPU per round, median %.0f ms\n",
        s->name.c_str(), o.subscribers, o.rounds, Percentile(s->lasts, 50), s->lasts.front(), s->lasts.back(),
        Percentile(s->cpuMs, 50));
  }
  for (std::size_t i = 1; i < all.size(); ++i)
    std::printf("fan-out, %s median / olvaris median: %.2f\n", all[i]->name.c_str(),
                Percentile(all[i]->lasts, 50) / Percentile(all[0]->lasts, 50));
  for (auto* s : all) std::printf("%s: threads after the rounds %ld\n", s->name.c_str(), s->server->Status("Threads"));
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--server")
      o.server = v;
    else if (k == "--baseline-server")
      o.baselineServer = v;
    else if (k == "--npm-server")
      o.npmServer = v;
    else if (k == "--sockets")
      o.sockets = std::atoi(v.c_str());
    else if (k == "--idle-seconds")
      o.idleSeconds = std::atof(v.c_str());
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
  if (o.seconds <= 0 || o.subscribers < 1 || o.sockets < 1 || o.sockets > o.subscribers || o.rounds < 1 || o.take < 0 ||
      o.idleSeconds <= 0)
    Die("bad option value");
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
  if (nofile.rlim_cur < 2 * static_cast<rlim_t>(o.sockets) + 64) Die("too few file descriptors allowed");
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
    // Fresh servers, so that the memory figures start from a quiet process.
    Fanout(o, tls);
  } catch (const std::exception& e) {
    Die(e.what());
  }
  return 0;
}
