/*
 * Keeps exact paths in a map and "/" as a single fallback; Match tries the map first.
 */
#include "internal/http/router.h"

#include <algorithm>

namespace olvaris::http {

void Router::Handle(std::string path, Route route) {
  // A second "/" replaces the fallback, as a repeated path replaces its entry.
  if (path == "/") {
    fallback_ = std::move(route);
    hasFallback_ = true;
    return;
  }
  exact_[std::move(path)] = std::move(route);
}

const Route* Router::Match(std::string_view path) const {
  auto it = exact_.find(path);
  if (it != exact_.end()) return &it->second;
  return hasFallback_ ? &fallback_ : nullptr;
}

std::size_t Router::MaxBodyLimit() const {
  // Zero when nothing is registered.
  std::size_t m = hasFallback_ ? fallback_.bodyLimit : 0;
  for (const auto& [_, r] : exact_) m = std::max(m, r.bodyLimit);
  return m;
}

}  // namespace olvaris::http
