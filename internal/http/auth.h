#pragma once
// The administrator check of the protected routes: the "user-token" must
// belong to a Stavelin user who may manage the system. Refusals after a
// token was presented are audited in the Stavelin server.
#include <memory>
#include <string>

#include "internal/http/handler.h"
#include "internal/stavelin/records.h"
#include "internal/utils/error.h"

namespace olvaris::stavelin {
class StavelinImpl;
}

namespace olvaris::http {

// What the web server uses of the Stavelin client.
class stavelinClient {
 public:
  virtual ~stavelinClient() = default;
  virtual utils::Result<stavelin::AddAuditEntryResponse> AddAuditEntry(const stavelin::AddAuditEntryRequest& entry) = 0;
  virtual utils::Result<bool> IsAdmin(const std::string& userToken) = 0;
};

// Over `impl`, which outlives the client. Shared: every protected route's
// administrator check holds it.
std::shared_ptr<stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl);

inline constexpr const char* kUserTokenHeader = "user-token";
inline constexpr const char* kPermissionCheckFailed = "Failed to check user permissions";
inline constexpr const char* kNotAdmin = "User does not have admin access";

// No token: 401. IsAdmin fails: 500 and an audit entry. Not an
// administrator: 403 and an audit entry. Otherwise the token goes into the
// request context and the request on to `next`. Refusals have no body.
HandlerPtr authMiddleware(std::shared_ptr<stavelinClient> client, HandlerPtr next);

}  // namespace olvaris::http
