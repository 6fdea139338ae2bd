#include "cmd/stavelincomponent/stavelin_clients.h"

#include "internal/http/auth.h"
#include "internal/stavelin/records.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::stavelincomponent {

namespace {

constexpr const char* kPermissionCheckFailed = "Failed to check user permissions";
constexpr const char* kNotAdmin = "User does not have admin access";

class StavelinAdministrators : public http::Administrators {
 public:
  explicit StavelinAdministrators(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<bool> IsAdmin(const std::string& token) override { return impl_.IsAdmin(token); }
  void Refused(const std::string& token, http::Refusal reason) override {
    (void)impl_.AddAuditEntry(stavelin::AddAuditEntryRequest{
        .PluginId = stavelin::kPluginId,
        .OccurrenceTime = stavelin::AuditTimeNow(),
        .Message = reason == http::Refusal::CheckFailed ? kPermissionCheckFailed : kNotAdmin,
        .Details = "",
        .UserToken = token,
    });
  }

 private:
  stavelin::StavelinImpl& impl_;
};

}  // namespace

template <>
std::unique_ptr<http::Administrators> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<StavelinAdministrators>(impl);
}

}  // namespace olvaris::stavelincomponent
