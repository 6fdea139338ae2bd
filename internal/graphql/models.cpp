#include "internal/graphql/models.h"

namespace olvaris::graphql {

// Instantiated once here so that every use shares the code.
template struct TextEnum<SyncStatusResponseTraits>;
template struct TextEnum<SetSnapshotsLocationErrorTraits>;
template struct TextEnum<SetSnapshotsEnabledErrorTraits>;

}  // namespace olvaris::graphql
