// The hub is a template; this unit keeps the library target and checks that
// the header stands on its own.
#include "internal/nats/broadcaster/broadcaster.h"
