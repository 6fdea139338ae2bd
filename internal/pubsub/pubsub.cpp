#include "internal/pubsub/pubsub.h"

namespace olvaris::pubsub {

// The common instantiation, compiled once.
template class AgentImpl<std::string>;

}  // namespace olvaris::pubsub
