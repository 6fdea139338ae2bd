#include "internal/http/auth.h"

#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {

class stavelinAdapter : public stavelinClient {
 public:
  explicit stavelinAdapter(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<stavelin::AddAuditEntryResponse> AddAuditEntry(const stavelin::AddAuditEntryRequest& e) override {
    return impl_.AddAuditEntry(e);
  }
  utils::Result<bool> IsAdmin(const std::string& token) override { return impl_.IsAdmin(token); }

 private:
  stavelin::StavelinImpl& impl_;
};

class adminCheck : public Guard {
 public:
  adminCheck(std::shared_ptr<stavelinClient> client, HandlerPtr next)
      : Guard(std::move(next)), client_(std::move(client)) {}

 protected:
  std::optional<Response> Check(const Request& req, RequestContext& ctx) override {
    auto it = req.find(kUserTokenHeader);  // the first value
    const std::string token = it == req.end() ? std::string() : std::string(it->value());
    if (token.empty()) return MakeResponse(req, bhttp::status::unauthorized);
    auto admin = client_->IsAdmin(token);
    if (!admin) return refuse(req, bhttp::status::internal_server_error, kPermissionCheckFailed, token);
    if (!*admin) return refuse(req, bhttp::status::forbidden, kNotAdmin, token);
    ctx.userToken = token;
    return std::nullopt;
  }

 private:
  // The answer goes out once the audit call is over; its outcome does not
  // matter here (the client logs its own failures).
  Response refuse(const Request& req, bhttp::status status, const char* message, const std::string& token) {
    Response res = MakeResponse(req, status);
    (void)client_->AddAuditEntry(stavelin::AddAuditEntryRequest{
        .PluginId = stavelin::kPluginId,
        .OccurrenceTime = stavelin::AuditTimeNow(),
        .Message = message,
        .Details = "",
        .UserToken = token,
    });
    return res;
  }

  std::shared_ptr<stavelinClient> client_;  // with the other protected routes' checks
};

}  // namespace

std::shared_ptr<stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_shared<stavelinAdapter>(impl);
}

HandlerPtr authMiddleware(std::shared_ptr<stavelinClient> client, HandlerPtr next) {
  return std::make_shared<adminCheck>(std::move(client), std::move(next));
}

}  // namespace olvaris::http
