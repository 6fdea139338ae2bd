#pragma once
// The Stavelin server's telemetry settings as the telemetry client uses them.
#include <string>

namespace olvaris::telemetry {

struct SettingsResponse {
  bool MayShareAnonymousData = false;
  std::string SessionId;
  std::string UserId;
  std::string DeploymentEnvironment;
};

}  // namespace olvaris::telemetry
