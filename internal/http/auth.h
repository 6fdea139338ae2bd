#pragma once
// The administrator check of the protected routes: the "user-token" must
// belong to a user who may manage the system. Who that is, and what a
// refusal leaves behind (an audit entry), the application decides.
#include <memory>
#include <string>

#include "internal/http/handler.h"
#include "internal/utils/error.h"

namespace olvaris::http {

inline constexpr const char* kUserTokenHeader = "user-token";

// Why a presented token was refused.
enum class Refusal { CheckFailed, NotAdmin };

// What the check asks of the application. Shared: every protected route's
// check holds it, and it is called from the worker threads at once.
class Administrators {
 public:
  virtual ~Administrators() = default;
  virtual utils::Result<bool> IsAdmin(const std::string& userToken) = 0;
  // Told of each refusal of a presented token; the answer goes out once it
  // returns.
  virtual void Refused(const std::string& userToken, Refusal reason) = 0;
};

// No token: 401. IsAdmin fails: 500. Not an administrator: 403. Both
// refusals are told to `admins` after the status is set. Otherwise the token
// goes into the request context and the request on to `next`. Refusals have
// no body.
HandlerPtr authMiddleware(std::shared_ptr<Administrators> admins, HandlerPtr next);

}  // namespace olvaris::http
