// env.json as the service reads it at start, and the addresses derived from it.
#include <cstdint>
#include <string>

#include "internal/env/env.h"
#include "internal/env/testing/env.h"
#include "internal/utils/fs.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Removed at exit; testutil::TempDir is this class (fuzz targets do not
  // link testutil).
  static const utils::fs::TempDir dir("olvaris-fuzz-env-");
  dir.Write("env.json", std::string(reinterpret_cast<const char*>(data), size));
  env::testing::SetForTesting(env::Env{});
  if (env::Load(dir.Path())) return 0;
  (void)env::StavelinApiBaseUrl();
  (void)env::ServerAddress();
  (void)env::NatsServerUrl();
  (void)env::LogLevel();
  return 0;
}
