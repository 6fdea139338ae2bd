/*
 * Test support around a real nats-server child process: it picks a free loopback port, starts the
 * server detached on it, and polls until the port opens or closes. It also builds test
 * certificates through an external program, redirects the process-wide log into a line sink for
 * assertions, and provides Peer. Peer is a second, raw library connection that answers requests on
 * its own threads and records their headers and payloads. TestBroker's port is fixed at
 * construction, so its Url stays the same across Stop and Start.
 */
#include "internal/nats/testing/broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "internal/testutil/testutil.h"
#include "internal/utils/process.h"

namespace olvaris::nats::testing {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a port. The socket is closed before returning, so the
// port is only likely to stay free. The result is 0 if bind or getsockname fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Probes with a plain connect attempt, which succeeds only if something accepts on the port.
static bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool WaitPort(int port, bool open, std::chrono::milliseconds timeout) {
  // Polls every 20ms until the probe matches the wanted state or the timeout passes.
  return testutil::WaitUntil([&] { return Listening(port) == open; }, timeout, 20ms);
}

TestBroker::TestBroker(std::string workDir) : dir_(std::move(workDir)), port_(FreePort()) {}

TestBroker::~TestBroker() { Stop(); }

std::string TestBroker::Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

utils::Error TestBroker::Start() {
  const std::vector<std::string> argv{"nats-server", "-a", "127.0.0.1", "-p", std::to_string(port_)};
  // The server's output goes to a log file in the work directory, named after the port.
  auto pid = utils::StartDetached(argv, {}, dir_ + "/nats-" + std::to_string(port_) + ".log");
  if (!pid) return pid.error();
  pid_ = *pid;
  // On this error pid_ is already set, so Stop and the destructor still kill the process.
  if (!WaitPort(port_, true, 10s)) return utils::Error("nats-server did not open port " + std::to_string(port_));
  return {};
}

void TestBroker::Stop() {
  // pid_ is 0 when nothing runs, which makes Stop before Start, or a second Stop, a no-op.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  pid_ = 0;
  // Waiting for the port to close lets a following Start bind the same port again.
  WaitPort(port_, false, 10s);
}

utils::Result<testutil::Pki> MakeTestPki(const std::string& dir) {
  utils::ProcessOptions o;
  o.timeout = 60s;
  // Runs the program at OLVARIS_TESTCERT_PATH with "pki" and the directory, allowing up to 60s.
  auto r = utils::RunProcess({OLVARIS_TESTCERT_PATH, "pki", dir}, o);
  if (!r) return r.error();
  if (r->exitCode != 0) return utils::Error("olvaris-testcert pki failed: " + r->output);
  return testutil::Pki{dir + "/ca.pem",     dir + "/ca.key",     dir + "/server.pem",
                       dir + "/server.key", dir + "/client.pem", dir + "/client.key"};
}

// Captures info level and above for as long as the object lives.
LogCapture::LogCapture() : sink_(std::make_shared<testutil::LineWriter>()) { log::SetOutput(sink_, "info"); }

LogCapture::~LogCapture() {
  // Restores stderr output; the captured lines are echoed only when OLVARIS_TEST_SHOW_LOGS is set.
  log::SetOutput(log::StderrWriter(), "info");
  if (std::getenv("OLVARIS_TEST_SHOW_LOGS") != nullptr) {
    for (const auto& l : Lines()) std::fputs(l.c_str(), stderr);
  }
}

std::vector<std::string> LogCapture::Lines() const { return sink_->Lines(); }

int LogCapture::Count(const std::string& text) const { return sink_->Count(text); }

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout, int times) const {
  return testutil::WaitUntil([&] { return Count(text) >= times; }, timeout, 20ms);
}

std::map<std::string, std::string> AllHeaders(natsMsg* m) {
  std::map<std::string, std::string> out;
  const char** keys = nullptr;
  int n = 0;
  // A message without headers, or a failed key lookup, gives an empty map.
  if (natsMsgHeader_Keys(m, &keys, &n) != NATS_OK) return out;
  for (int i = 0; i < n; ++i) {
    const char* v = nullptr;
    // natsMsgHeader_Get yields the first value of a key, so later values of a repeated key are not
    // recorded.
    natsMsgHeader_Get(m, keys[i], &v);
    out[keys[i]] = v != nullptr ? v : "";
  }
  std::free(keys);
  return out;
}

Peer::Peer(const std::string& url) {
  // A failed connect leaves nc_ null; Connected() then reports false and Respond returns an error.
  if (natsConnection_ConnectTo(&nc_, url.c_str()) != NATS_OK) nc_ = nullptr;
}

Peer::~Peer() {
  // The worker threads wait at most 50ms per NextMsg, so they notice stop_ quickly. They are
  // joined before their subscriptions and the connection are destroyed.
  stop_ = true;
  for (auto& t : threads_) t.join();
  for (auto* s : subs_) natsSubscription_Destroy(s);
  if (nc_ != nullptr) natsConnection_Destroy(nc_);
}

utils::Error Peer::Respond(const std::string& subject, std::function<natsMsg*(natsMsg* request)> answer) {
  if (nc_ == nullptr) return utils::Error("peer not connected");
  natsSubscription* sub = nullptr;
  if (natsConnection_SubscribeSync(&sub, nc_, subject.c_str()) != NATS_OK) return utils::Error("subscribe failed");
  // Flush makes the server know the subscription before Respond returns, as the header promises.
  natsConnection_Flush(nc_);
  subs_.push_back(sub);
  threads_.emplace_back([this, sub, answer] {
    while (!stop_) {
      natsMsg* m = nullptr;
      // A timeout or any other failure just loops back to check stop_.
      if (natsSubscription_NextMsg(&m, sub, 50) != NATS_OK) continue;
      {
        // Recording happens before answering, so the record already exists when the requester gets
        // its reply.
        std::lock_guard lk(mu_);
        headers_.push_back(AllHeaders(m));
        payloads_.emplace_back(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m)));
      }
      // answer borrows the request, which the loop destroys afterwards. The returned message must
      // carry its own subject, since it is published as is and then destroyed here.
      natsMsg* out = answer ? answer(m) : nullptr;
      if (out != nullptr) {
        natsConnection_PublishMsg(nc_, out);
        natsMsg_Destroy(out);
      }
      natsMsg_Destroy(m);
    }
  });
  return {};
}

std::vector<std::map<std::string, std::string>> Peer::Headers() {
  std::lock_guard lk(mu_);
  return headers_;
}

std::vector<std::string> Peer::Payloads() {
  std::lock_guard lk(mu_);
  return payloads_;
}

}  // namespace olvaris::nats::testing
