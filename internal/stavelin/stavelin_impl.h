#pragma once
// The component's one client of the Stavelin server. Consumers reach it
// through narrow interfaces of their own; this is the one implementation.
// HTTPS operations live in operations.cpp and webpages.cpp, the NATS ones in
// files of their own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/connectionfile/connectionfile.h"
#include "internal/snapshots/client.h"
#include "internal/stavelin/http_client.h"
#include "internal/stavelin/nats_records.h"
#include "internal/stavelin/nats_requester.h"
#include "internal/stavelin/records.h"
#include "internal/stavelin/webpages.h"
#include "internal/telemetry/settings.h"
#include "internal/utils/error.h"
#include "internal/utils/timefmt.h"

namespace olvaris::stavelin {

class StavelinImpl {
 public:
  // baseUrl: "https://localhost:<port>" without a trailing slash.
  // serverAddress: the component's own "host:port", used in page URIs.
  // nats may be null where no NATS operation is called.
  StavelinImpl(std::string baseUrl, std::string apiKey, std::shared_ptr<HttpClient> http, NatsRequester* nats,
               std::string serverAddress);

  // --- HTTPS operations ---
  utils::Result<AddAuditEntryResponse> AddAuditEntry(const AddAuditEntryRequest& entry);
  utils::Result<AddEventLogResponse> AddEventLogEntry(const AddEventLogEntryRequest& entry);
  utils::Result<std::vector<Camera>> GetCameras();
  utils::Result<std::string> GetEventsSession(const std::vector<std::string>& eventTypes);
  utils::Result<std::vector<snapshots::Event>> GetEvents(const std::string& sessionID, std::int64_t timeoutInMs);
  utils::Result<GetRecordedEventsResponse> GetRecordedEvents(const std::string& cameraID, const utils::Time& start,
                                                             const utils::Time& stop);
  utils::Result<std::vector<snapshots::RecordingSnapshot>> GetRecordingSnapshots(
      const std::vector<snapshots::RecordingSnapshotRequest>& requests);
  utils::Result<GetSystemResponse> GetSystem();
  utils::Result<GetServerTelemetrySettingsResponse> GetServerTelemetrySettings();
  utils::Result<telemetry::SettingsResponse> GetTelemetrySettings();
  // False on every failure.
  utils::Result<bool> IsAdmin(const std::string& userToken);

  // --- web pages ---
  // The component's pages listed by the server, paged by 10.
  utils::Result<std::vector<GetWebPage>> GetWebPageList();
  // Adds, updates or removes so that of `pages` the server lists exactly the
  // enabled ones; stops at the first failure.
  utils::Error RegisterWebPages(const std::vector<WebPage>& pages);
  // Removes every page this process added or updated; failures are joined.
  utils::Error RemoveWebPages();
  // Ids recorded by successful adds and updates, in order (a copy).
  std::vector<Id> WebPageIds() const;
  WebPageInfo GetWebPageInfo(const WebPage& page) const;

  // --- NATS operations (declared by the NATS side) ---
  // Connection info for body-worn camera systems; only the flag is sent.
  utils::Result<connectionfile::ConnectionInfo> CreateConnectionInfo(const std::string& siteName,
                                                                     bool endExistingConnections);
  utils::Result<bool> HasExistingConnectionInfo();
  // The credentials the server issues to the component (holds the password).
  utils::Result<GetUserDataReplyV1> GetDatabaseUserData();
  utils::Error CreateDatabase(const std::string& name);
  // Refuses ids not above 0 before sending; a non-zero status comes back as
  // the reply, not as an error.
  utils::Result<AssignEventCategoryReplyV1> AssignEventCategory(const std::vector<EventCategoryV1>& categories);

  const std::string& BaseUrl() const { return baseUrl_; }

 private:
  std::string CreateUrl(std::string_view facade, std::string_view method) const;
  // Runs one call through the HTTPS client with this object's credentials;
  // the error is the ErrorWithStatus text.
  utils::Error Call(std::string_view verb, std::string_view facade, std::string_view method, const Json* body,
                    const JsonDecoder& decode, std::string_view resultType);

  utils::Error AddWebPage(const WebPage& page);
  utils::Error UpdateWebPage(const Id& listed, const WebPage& page);
  utils::Error RemoveWebPage(const Id& listed);
  void RecordWebPageId(const Id& id);

  std::string baseUrl_;
  RequestParams requestParams_;
  std::shared_ptr<HttpClient> httpClient_;
  NatsRequester* natsClient_;
  std::string serverAddress_;

  mutable std::mutex webPageIdsMu_;
  std::vector<Id> webPageIds_;
};

std::shared_ptr<StavelinImpl> NewStavelin(std::string baseUrl, std::string apiKey, std::shared_ptr<HttpClient> http,
                                          NatsRequester* nats, std::string serverAddress);

}  // namespace olvaris::stavelin
