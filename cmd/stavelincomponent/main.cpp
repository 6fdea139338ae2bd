#include <cstdio>
#include <cstdlib>

#include "cmd/stavelincomponent/entry.h"

int main(int argc, char** argv) {
  const int code = olvaris::stavelincomponent::Main(argc, argv);
  // The service's tasks (NATS, telemetry, CAD, snapshots) still run when the
  // run loop returns: end without exit handlers, which would tear down
  // libraries (OpenSSL, curl) under their feet.
  std::fflush(nullptr);
  std::_Exit(code);
}
