// The GraphQL endpoint behind the component's HTTPS server and
// administrator check, over fake resolvers, for the Node client tests and
// the benchmark. Prints "PORT <n>" once it listens; ends with its parent.
// Tokens starting with "tok-" are administrators. No rate limiter: the
// load tests open a thousand connections from one address.
// Usage: graphql_test_server [--keepalive-ms N] [--write-queue-bytes N] [--write-stall-ms N]
//        [--sockets-per-address N]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/http/auth.h"
#include "internal/http/server.h"
#include "internal/http/tls.h"
#include "internal/testutil/certs.h"
#include "tests/graphql_transport/fake_root.h"

namespace {

using namespace olvaris;

class AdminTokens : public http::Administrators {
 public:
  utils::Result<bool> IsAdmin(const std::string& token) override { return token.rfind("tok-", 0) == 0; }
  void Refused(const std::string&, http::Refusal) override {}
};

http::TlsConfig SelfSigned() {
  auto key = testutil::NewKey();
  auto chain = http::DecodePkcs12(testutil::Pkcs12(key, {testutil::NewCert(key)}));
  if (!chain) throw std::runtime_error(chain.error().message());
  auto tls = http::NewTlsConfig(*chain);
  if (!tls) throw std::runtime_error(tls.error().message());
  return *tls;
}

}  // namespace

int main(int argc, char** argv) {
  graphql::HandlerOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long long v = std::atoll(argv[i + 1]);
    if (!std::strcmp(argv[i], "--keepalive-ms"))
      options.keepAlive = std::chrono::milliseconds(v);
    else if (!std::strcmp(argv[i], "--write-queue-bytes"))
      options.writeQueueLimit = static_cast<std::size_t>(v);
    else if (!std::strcmp(argv[i], "--write-stall-ms"))
      options.writeStall = std::chrono::milliseconds(v);
    else if (!std::strcmp(argv[i], "--sockets-per-address"))
      options.maxWebSocketsPerAddress = static_cast<std::size_t>(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto root = std::make_shared<graphql::transporttest::FakeRoot>();
  options.beforeExecute = root->Hook();
  auto handler = graphql::transporttest::NewHandler(root, options);
  if (!handler) {
    std::fprintf(stderr, "%s\n", handler.error().message().c_str());
    return 1;
  }
  root->handler = *handler;
  http::Router routes;
  routes.Handle("/api/graphql", http::Route{http::authMiddleware(std::make_shared<AdminTokens>(), *handler), true,
                                            graphql::kRequestBodyLimit});
  http::ServerOptions so;
  so.address = "127.0.0.1:0";
  http::Server server(std::move(routes), SelfSigned(), so);
  if (auto err = server.Listen()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  std::printf("PORT %u\n", server.Port());
  std::fflush(stdout);
  // Ends when the parent does (its end of stdin closes), at once: the I/O
  // threads are mid-serve and nothing needs tearing down. The watch looks at
  // its stop every 100 ms, for when Serve returns first.
  std::jthread parentWatch([](std::stop_token stop) {
    pollfd in{0, POLLIN, 0};
    char c;
    while (!stop.stop_requested()) {
      if (::poll(&in, 1, 100) > 0 && ::read(0, &c, 1) <= 0) std::_Exit(0);
    }
  });
  (void)server.Serve();
  return 0;
}
