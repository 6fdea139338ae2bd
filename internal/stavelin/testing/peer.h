#pragma once
// Shared pieces of the package's tests: a simulator and a client pinned to
// its certificate.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"

namespace olvaris::stavelin::testing {

using testutil::Json;

// A simulator plus a client object pinned to its certificate.
struct Peer {
  testutil::SimProcess sim;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<StavelinImpl> impl;

  void Start(const Json& scenario, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             testutil::SimOptions options = {}) {
    auto err = sim.Start(scenario, options);
    ASSERT_FALSE(err) << err.message();
    auto c = NewHttpClient(sim.Certificate().get(), timeout);
    ASSERT_TRUE(c.ok()) << c.error().message();
    http = *c;
    impl = NewStavelin(sim.BaseUrl(), sim.ApiKey(), http, nullptr, "localhost:29246");
  }
};

}  // namespace olvaris::stavelin::testing
