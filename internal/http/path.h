#pragma once
// Request paths as the routes see them.
#include <optional>
#include <string>
#include <string_view>

namespace olvaris::http::detail {

// The percent-decoded path of a request target (query cut off); nullopt for
// a target that is not an absolute path or holds a broken escape.
std::optional<std::string> DecodePath(std::string_view target);
// The query of a target including its "?", or "".
std::string_view QueryOf(std::string_view target);
// "." and ".." segments and doubled slashes removed; a closing slash kept.
std::string CleanPath(std::string_view path);

}  // namespace olvaris::http::detail
