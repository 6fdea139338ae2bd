// env.json as the service reads it at start, and the addresses derived from it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_util.h"
#include "internal/env/detail/testing.h"
#include "internal/env/env.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/olvaris-fuzz-env.XXXXXX";
    const char* d = mkdtemp(tmpl);
    fuzz::Check(d != nullptr, "a temporary folder");
    return std::string(d);
  }();
  {
    std::ofstream f(dir + "/env.json", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  env::detail::SetForTesting(env::Env{});
  if (env::Load(dir)) return 0;
  (void)env::StavelinApiBaseUrl();
  (void)env::ServerAddress();
  (void)env::NatsServerUrl();
  (void)env::LogLevel();
  return 0;
}
