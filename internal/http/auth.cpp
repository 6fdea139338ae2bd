/*
 * Puts an administrator check in front of a protected handler: AdminCheck reads the user-token
 * header, asks Administrators about it, and either answers with an error status or records the
 * token in the request context.
 */
#include "internal/http/auth.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {

class AdminCheck : public Guard {
 public:
  AdminCheck(std::shared_ptr<Administrators> admins, HandlerPtr next)
      : Guard(std::move(next)), admins_(std::move(admins)) {}

 protected:
  std::optional<Response> Check(const Request& req, RequestContext& ctx) override {
    auto it = req.find(kUserTokenHeader);  // the first value
    const std::string token = it == req.end() ? std::string() : std::string(it->value());
    // A missing header and an empty value are treated alike: 401, and Refused is not called.
    if (token.empty()) return MakeResponse(req, bhttp::status::unauthorized);
    auto admin = admins_->IsAdmin(token);
    // A failed IsAdmin is told apart from a definite no: failure gives 500, no gives 403.
    if (!admin) return Refuse(req, bhttp::status::internal_server_error, Refusal::CheckFailed, token);
    if (!*admin) return Refuse(req, bhttp::status::forbidden, Refusal::NotAdmin, token);
    // The token is recorded only once the check has passed.
    ctx.userToken = token;
    return std::nullopt;
  }

 private:
  // The response is built first, so its status is set before Refused runs.
  Response Refuse(const Request& req, bhttp::status status, Refusal reason, const std::string& token) {
    Response res = MakeResponse(req, status);
    admins_->Refused(token, reason);
    return res;
  }

  std::shared_ptr<Administrators> admins_;  // with the other protected routes' checks
};

}  // namespace

HandlerPtr authMiddleware(std::shared_ptr<Administrators> admins, HandlerPtr next) {
  return std::make_shared<AdminCheck>(std::move(admins), std::move(next));
}

}  // namespace olvaris::http
