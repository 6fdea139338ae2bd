#pragma once
// The PostgreSQL server of the tests and benchmarks, named by
// OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD (scripts/lib.sh start_postgres).
#include <cstdlib>
#include <optional>

#include "internal/db/client.h"

namespace olvaris::db::testing {

// The server's superuser credentials, or nullopt when the variables are unset.
inline std::optional<Credentials> AdminFromEnv() {
  const char* host = std::getenv("OLVARIS_TEST_PG_HOST");
  const char* port = std::getenv("OLVARIS_TEST_PG_PORT");
  const char* user = std::getenv("OLVARIS_TEST_PG_USER");
  const char* pw = std::getenv("OLVARIS_TEST_PG_PASSWORD");
  if (!host || !port || !user || !pw || !*host || !*port) return std::nullopt;
  return Credentials{host, std::atoll(port), user, pw};
}

}  // namespace olvaris::db::testing
