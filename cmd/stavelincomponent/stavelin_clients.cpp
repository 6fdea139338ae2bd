/*
 * Adapts one StavelinImpl to each consumer's own client interface. Each view keeps a reference to
 * the impl, never owns it, and forwards every call with its arguments unchanged, returning the
 * impl's result as it is. HttpView alone adds behaviour, turning a refusal into an audit entry.
 * The NewStavelinClient specialisations at the end are the only way out of this file: each builds
 * one view on the heap over the impl given, so that impl must outlive every view it hands out.
 */
#include "cmd/stavelincomponent/stavelin_clients.h"

#include "internal/cadsync/stavelin_client.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/http/auth.h"
#include "internal/snapshots/client.h"
#include "internal/stavelin/records.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/telemetry/telemetry.h"

namespace olvaris::stavelincomponent {

namespace {

// The audit message for Refusal::CheckFailed; any other refusal gets kNotAdmin.
constexpr const char* kPermissionCheckFailed = "Failed to check user permissions";
constexpr const char* kNotAdmin = "User does not have admin access";

// The CAD sync side: categories, databases, cameras, user data, recorded events in a time range
// and web pages, all passed straight to the impl.
class CadsyncView final : public cadsync::stavelinClient {
 public:
  explicit CadsyncView(stavelin::StavelinImpl& impl) : impl_(impl) {}

  utils::Result<stavelin::AssignEventCategoryReplyV1> AssignEventCategory(
      const std::vector<stavelin::EventCategoryV1>& categories) override {
    return impl_.AssignEventCategory(categories);
  }
  utils::Error CreateDatabase(const std::string& name) override { return impl_.CreateDatabase(name); }
  utils::Result<std::vector<stavelin::Camera>> GetCameras() override { return impl_.GetCameras(); }
  utils::Result<stavelin::GetUserDataReplyV1> GetDatabaseUserData() override { return impl_.GetDatabaseUserData(); }
  utils::Result<stavelin::GetRecordedEventsResponse> GetRecordedEvents(const std::string& cameraId,
                                                                       const utils::Time& start,
                                                                       const utils::Time& stop) override {
    return impl_.GetRecordedEvents(cameraId, start, stop);
  }
  utils::Result<std::vector<stavelin::GetWebPage>> GetWebPageList() override { return impl_.GetWebPageList(); }
  utils::Error RegisterWebPages(const std::vector<stavelin::WebPage>& pages) override {
    return impl_.RegisterWebPages(pages);
  }

 private:
  // A reference, not ownership: the view never deletes the impl, and copying a view shares it.
  stavelin::StavelinImpl& impl_;
};

// The GraphQL resolvers' calls: connection info for a site (optionally ending existing
// connections), the system and whether connection info already exists.
class GraphqlView final : public graphql::stavelinClient {
 public:
  explicit GraphqlView(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<connectionfile::ConnectionInfo> CreateConnectionInfo(const std::string& siteName,
                                                                     bool endExistingConnections) override {
    return impl_.CreateConnectionInfo(siteName, endExistingConnections);
  }
  utils::Result<stavelin::GetSystemResponse> GetSystem() override { return impl_.GetSystem(); }
  utils::Result<bool> HasExistingConnectionInfo() override { return impl_.HasExistingConnectionInfo(); }

 private:
  stavelin::StavelinImpl& impl_;
};

// IsAdmin passes the server's answer, or its error, back unchanged; only Refused adds work.
class HttpView final : public http::Administrators {
 public:
  explicit HttpView(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<bool> IsAdmin(const std::string& token) override { return impl_.IsAdmin(token); }
  // The entry carries the plugin id, the time of the call, an empty Details and the refused token.
  // The result of AddAuditEntry is dropped, so a failed write changes nothing for the caller.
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

// Snapshot export: opening an events session for given types, polling it with a timeout in
// milliseconds, and fetching recording snapshots.
class SnapshotsView final : public snapshots::stavelinClient {
 public:
  explicit SnapshotsView(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<std::vector<snapshots::Event>> GetEvents(const std::string& sessionID,
                                                         std::int64_t timeoutInMs) override {
    return impl_.GetEvents(sessionID, timeoutInMs);
  }
  utils::Result<std::string> GetEventsSession(const std::vector<std::string>& eventTypes) override {
    return impl_.GetEventsSession(eventTypes);
  }
  utils::Result<std::vector<snapshots::RecordingSnapshot>> GetRecordingSnapshots(
      const std::vector<snapshots::RecordingSnapshotRequest>& requests) override {
    return impl_.GetRecordingSnapshots(requests);
  }

 private:
  stavelin::StavelinImpl& impl_;
};

class TelemetryView final : public telemetry::stavelinClient {
 public:
  explicit TelemetryView(stavelin::StavelinImpl& impl) : impl_(impl) {}
  utils::Result<telemetry::SettingsResponse> GetTelemetrySettings() override { return impl_.GetTelemetrySettings(); }

 private:
  stavelin::StavelinImpl& impl_;
};

}  // namespace

// Full specialisations of the template the header declares but never defines, so asking for any
// other Client type fails at link time.
template <>
std::unique_ptr<cadsync::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<CadsyncView>(impl);
}

template <>
std::unique_ptr<graphql::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<GraphqlView>(impl);
}

template <>
std::unique_ptr<http::Administrators> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<HttpView>(impl);
}

template <>
std::unique_ptr<snapshots::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<SnapshotsView>(impl);
}

template <>
std::unique_ptr<telemetry::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<TelemetryView>(impl);
}

}  // namespace olvaris::stavelincomponent
