#pragma once
// For the tests of the packages that read the process-wide record.
#include "internal/env/env.h"

namespace olvaris::env::testing {

// Replaces the record.
void SetForTesting(const Env& e);

}  // namespace olvaris::env::testing
