/*
 * Test helpers: CaptureWriter collects log lines behind a mutex for checks, and Peer starts a
 * simulator and then builds an HTTPS client pinned to its certificate, plus a StavelinImpl with no
 * NATS requester.
 */
#pragma once
// Shared pieces of the package's tests: a simulator, a pinned client and a
// log capture.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/log/log.h"
#include "internal/simtest/sim_process.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::stavelin::testing {

using simtest::Json;

// Guarded by mu_, so log lines written from other threads can be captured safely.
class CaptureWriter : public log::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  // Returns a copy taken under the lock, so callers can iterate while logging goes on.
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::string All() {
    std::string s;
    for (auto& l : Lines()) s += l;
    return s;
  }
  // Counts the lines that contain the needle, so two hits on one line count once.
  int Count(std::string_view needle) {
    int n = 0;
    for (auto& l : Lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Installs the writer as the global log output at debug level; it stays installed after the test.
inline std::shared_ptr<CaptureWriter> CaptureLog() {
  auto w = std::make_shared<CaptureWriter>();
  log::SetOutput(w, "debug");
  return w;
}

// A simulator plus a client object pinned to its certificate.
struct Peer {
  simtest::SimProcess sim;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<StavelinImpl> impl;

  // Stops at the first failed assertion, so impl stays null when the simulator or client fails to
  // start.
  void Start(const Json& scenario, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             simtest::SimOptions options = {}) {
    auto err = sim.Start(scenario, options);
    ASSERT_FALSE(err) << err.message();
    auto c = NewHttpClient(sim.cert().get(), timeout);
    ASSERT_TRUE(c.ok()) << c.error().message();
    http = *c;
    impl = NewStavelin(sim.BaseUrl(), sim.apiKey(), http, nullptr, "localhost:29246");
  }
};

}  // namespace olvaris::stavelin::testing
