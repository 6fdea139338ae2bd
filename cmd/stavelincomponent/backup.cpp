#include "cmd/stavelincomponent/backup.h"

namespace olvaris::stavelincomponent {

utils::Error backup() { return utils::Error("backup is not available yet"); }

}  // namespace olvaris::stavelincomponent
