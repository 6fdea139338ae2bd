#pragma once
// One log line as the logger writes it, for writers that log of their own.
#include <string>
#include <string_view>
#include <vector>

#include "internal/log/log.h"

namespace olvaris::log::detail {

std::string FormatLine(int level, std::string_view message, const std::vector<Arg>& pairs);

}  // namespace olvaris::log::detail
