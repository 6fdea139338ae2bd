#pragma once
// The backup command word.
#include "internal/utils/error.h"

namespace olvaris::stavelincomponent {

utils::Error backup();

}  // namespace olvaris::stavelincomponent
