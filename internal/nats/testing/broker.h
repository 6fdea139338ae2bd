#pragma once
// Test helpers: a nats-server child of the test itself (for stopping and
// restarting the broker) and a capture of the process-wide log.
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/log/log.h"
#include "internal/testutil/certs.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/error.h"

namespace olvaris::nats::testing {

// A free TCP port on 127.0.0.1.
int FreePort();
// Until something listens on 127.0.0.1:port (open) or nothing does (!open).
bool WaitPort(int port, bool open, std::chrono::milliseconds timeout);

// One nats-server process on a fixed port, started and stopped at will.
class TestBroker {
 public:
  explicit TestBroker(std::string workDir);
  ~TestBroker();

  utils::Error Start();
  void Stop();  // kills the broker and waits until its port is closed
  int Port() const { return port_; }
  std::string Url() const;

 private:
  std::string dir_;
  int port_;
  int pid_ = 0;
};

// A throw-away certificate authority with one server and one client
// certificate (testutil::WritePki), made by the olvaris-testcert program:
// OpenSSL set up in this process before the library would change the order
// of their clean-ups at exit.
utils::Result<testutil::Pki> MakeTestPki(const std::string& dir);

// Collects every log line of the process while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  int Count(const std::string& text) const;
  // Until a line contains `text` at least `times` times.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, int times = 1) const;

 private:
  std::shared_ptr<testutil::LineWriter> sink_;
};

// Every header key of a message with its first value.
std::map<std::string, std::string> AllHeaders(natsMsg* m);

// A peer on the broker that talks the library directly, independent of the
// client under test (it plays the Stavelin server's services).
class Peer {
 public:
  explicit Peer(const std::string& url);
  ~Peer();
  bool Connected() const { return nc_ != nullptr; }
  natsConnection* Nc() { return nc_; }

  // Answers requests on `subject` with `answer` (null result: stay silent)
  // and records what came in. The subscription is in place on return.
  utils::Error Respond(const std::string& subject, std::function<natsMsg*(natsMsg* request)> answer);

  std::vector<std::map<std::string, std::string>> Headers();
  std::vector<std::string> Payloads();

 private:
  natsConnection* nc_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::vector<natsSubscription*> subs_;
  std::mutex mu_;
  std::vector<std::map<std::string, std::string>> headers_;
  std::vector<std::string> payloads_;
};

// A temporary folder removed with its content on destruction.
class TempDir : public testutil::TempDir {
 public:
  TempDir() : testutil::TempDir("olvaris-nats-test.") {}
};

}  // namespace olvaris::nats::testing
