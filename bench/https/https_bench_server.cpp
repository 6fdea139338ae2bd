// The component's HTTPS server with its embedded web tree and route table,
// without the Stavelin server behind it (the protected routes are not
// benchmarked: they are limited to 10 requests a second by design).
//   https_bench_server CERT.p12 PORT THREADS
#include <cstdlib>
#include <iostream>

#include "cmd/stavelincomponent/routes.h"
#include "internal/http/tls.h"
#include "internal/http/server.h"
#include "internal/utils/fs.h"

int main(int argc, char** argv) {
  using namespace olvaris::http;
  if (argc != 4) {
    std::cerr << "usage: https_bench_server CERT.p12 PORT THREADS\n";
    return 2;
  }
  auto p12 = olvaris::utils::fs::ReadFile(argv[1]);
  if (!p12) {
    std::cerr << p12.error().message() << "\n";
    return 1;
  }
  auto chain = DecodePkcs12(*p12);
  if (!chain) {
    std::cerr << chain.error().message() << "\n";
    return 1;
  }
  auto tls = NewTlsConfig(*chain);
  if (!tls) {
    std::cerr << tls.error().message() << "\n";
    return 1;
  }
  ServerOptions o;
  o.address = std::string("127.0.0.1:") + argv[2];
  o.ioThreads = std::atoi(argv[3]);
  Server server(olvaris::stavelincomponent::Routes(Tree::Embedded(), nullptr, nullptr, {}), *tls, o);
  if (auto err = server.Listen()) {
    std::cerr << err.message() << "\n";
    return 1;
  }
  std::cout << "listening " << server.Port() << std::endl;
  auto err = server.Serve();
  std::cerr << err.message() << "\n";
  return 1;
}
