// The snapshots page: the export folder and whether the export runs.
// Refusals are answers (enum values); only a failed settings write is an error.
#include <sys/stat.h>

#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/snapshots/config.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

Result<std::optional<graphql::SnapshotsConfig>> QueryResolverImpl::SnapshotsConfig(const ResolverContext&) {
  const auto c = snapshots::CurrentConfig();
  return graphql::SnapshotsConfig{c.IsEnabled, c.Path};
}

Result<std::optional<SetSnapshotsLocationResponse>> MutationResolverImpl::SetSnapshotsLocation(
    const ResolverContext&, const std::string& path) {
  SetSnapshotsLocationResponse out;
  struct stat st {};
  // The path as received: not trimmed, not cleaned. A status that cannot be
  // read (absent, or a parent folder not searchable) counts as nothing there;
  // so does a path holding NUL, which no file can have.
  if (path.empty() || utils::HoldsNul(path) || ::stat(path.c_str(), &st) != 0) {
    out.Error = kSetSnapshotsLocationErrorNotExist;
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.Error = kSetSnapshotsLocationErrorNotFolder;
    return out;
  }
  if (auto err = snapshots::SetLocation(path)) return err;
  out.Path = path;
  return out;
}

Result<std::optional<SetSnapshotsEnabledResponse>> MutationResolverImpl::SetSnapshotsEnabled(const ResolverContext&,
                                                                                             bool isEnabled) {
  const auto current = snapshots::CurrentConfig();
  if (isEnabled && current.Path.empty()) {
    return SetSnapshotsEnabledResponse{current.IsEnabled, kSetSnapshotsEnabledErrorNoLocation};
  }
  if (auto err = snapshots::SetIsEnabled(isEnabled)) return err;
  r_.SnapshotsManager->Toggle();
  return SetSnapshotsEnabledResponse{isEnabled, std::nullopt};
}

}  // namespace olvaris::graphql::detail
