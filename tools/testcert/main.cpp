// olvaris-testcert: the tests' certificate maker for the scripts, so that
// they and the C++ tests make their throw-away certificates one way.
//   olvaris-testcert self-signed CERT KEY [P12]
//   olvaris-testcert pki DIR
#include <cstdio>
#include <string>

#include "internal/testutil/certs.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: olvaris-testcert self-signed CERT KEY [P12]\n"
               "       olvaris-testcert pki DIR  (ca, server and client .pem and .key files)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace olvaris;
  const std::string what = argc > 1 ? argv[1] : "";
  olvaris::utils::Error err;
  if (what == "self-signed" && (argc == 4 || argc == 5)) {
    err = testutil::WriteSelfSigned(argv[2], argv[3], argc == 5 ? argv[4] : "");
  } else if (what == "pki" && argc == 3) {
    if (auto pki = testutil::WritePki(argv[2]); !pki.ok()) err = pki.error();
  } else {
    return Usage();
  }
  if (err) {
    std::fprintf(stderr, "olvaris-testcert: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
