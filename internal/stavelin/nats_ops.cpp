// The operations of the Stavelin client that go over the NATS broker.
#include <string>

#include "internal/log/log.h"
#include "internal/stavelin/nats_request.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::stavelin {

namespace {

constexpr const char* kCreateConnectionInfoSubject =
    "components.stavelinserver.olvaris.create-connection-info-requests.v1";
constexpr const char* kHasExistingConnectionInfoSubject =
    "components.stavelinserver.olvaris.has-existing-connection-info-requests.v1";
constexpr const char* kDatabaseUserSubject = "internal.dbms.user";
constexpr const char* kDatabaseSubject = "internal.dbms.database";
constexpr const char* kEventCategorySubject = "internal.recording.event.category";

}  // namespace

std::string createCorrelationId() {
  // The hyphens of a v4 UUID are removed, leaving the 32 hexadecimal characters reserved for.
  std::string id = utils::NewUuidV4();
  std::string out;
  out.reserve(32);
  for (char c : id)
    if (c != '-') out.push_back(c);
  return out;
}

std::vector<std::pair<std::string, std::string>> NatsRequestHeaders(const std::string& correlationId,
                                                                    const std::string& messageId,
                                                                    const std::string& messageVersion,
                                                                    const std::string& headerVersion) {
  // applicationInstanceId joins the plugin id and the message id with a colon, so the message id
  // travels even without header version 2.0.0.
  std::vector<std::pair<std::string, std::string>> h{
      {"correlationId", correlationId},
      {"messageVersion", messageVersion},
      {"applicationInstanceId", std::string(kPluginId) + ":" + messageId},
  };
  // Only "2.0.0" adds the headerVersion and messageId fields; any other version leaves them out.
  if (headerVersion == "2.0.0") {
    h.emplace_back("headerVersion", headerVersion);
    h.emplace_back("messageId", messageId);
  }
  return h;
}

utils::Result<connectionfile::ConnectionInfo> StavelinImpl::CreateConnectionInfo(const std::string& siteName,
                                                                                 bool endExistingConnections) {
  CreateConnectionInfoRequestV1 req;
  req.EndExistingConnections = endExistingConnections;
  const auto body = ToJson(req);
  // The reply carries the blob API key.
  auto reply =
      sendRequest<CreateConnectionInfoReplyV1>(natsClient_, kCreateConnectionInfoSubject, "createConnectionInfo",
                                               "0.0.1", "1.0.0", &body, "failed to decode connection info reply");
  if (!reply) return reply.error();
  // Transport and decode failures have already returned. A decoded reply with a non-zero status
  // becomes an error with its code and message, e.g. "failed to create connection info: (3) ...".
  if (reply->ReplyStatus.StatusCode != 0) {
    return utils::Error("failed to create connection info: (" + std::to_string(reply->ReplyStatus.StatusCode) + ") " +
                        reply->ReplyStatus.StatusMessage);
  }
  // Only the application version, token URIs, blob API key and certificate come from the reply.
  // The site name is the caller's, and every other field is fixed.
  connectionfile::ConnectionInfo info;
  info.ApplicationName = "Quembra Stavelin";
  info.ApplicationVersion = reply->ConnectionInfo.ApplicationVersion;
  info.AuthenticationTokenUri = reply->ConnectionInfo.AuthenticationTokenUris;
  info.BlobApiKey = reply->ConnectionInfo.BlobApiKey;
  info.BlobApiUserName = "";
  info.ConnectionFileVersion = "1.0";
  info.ContainerType = "mkv";
  info.ContentDestinationAsNTPServer = false;
  info.FullStoreAndReadSupport = false;
  // The reply's single certificate becomes a one-element list.
  info.HttpsCertificate = {reply->ConnectionInfo.HttpsCertificate};
  info.PublicKey = nullptr;
  info.PublicKeyId = "";
  info.SiteName = siteName;
  info.WantEncryption = false;
  return info;
}

utils::Result<bool> StavelinImpl::HasExistingConnectionInfo() {
  // No request body is sent; once the status is zero, the answer is the reply's exists flag.
  auto reply = sendRequest<HasExistingConnectionInfoReplyV1>(natsClient_, kHasExistingConnectionInfoSubject,
                                                             "hasExistingConnectionInfo", "0.0.1", "1.0.0", nullptr);
  if (!reply) return reply.error();
  if (reply->ReplyStatus.StatusCode != 0) {
    return utils::Error("failed to check existing connection info: (" + std::to_string(reply->ReplyStatus.StatusCode) +
                        ") " + reply->ReplyStatus.StatusMessage);
  }
  return reply->exists;
}

utils::Result<GetUserDataReplyV1> StavelinImpl::GetDatabaseUserData() {
  GetUserDataRequestV1 req;
  req.componentId = kPluginId;
  const auto body = ToJson(req);
  // The reply carries the database password; a decoding error must not quote it.
  auto reply = sendRequest<GetUserDataReplyV1>(natsClient_, kDatabaseUserSubject, "getUserDataRequest", "1.0.0",
                                               "2.0.0", &body, "failed to decode database user data reply");
  if (!reply) {
    // The error is logged here and also returned, so the caller gets the same error.
    log::Error(reply.error().message(), reply.error());
    return reply.error();
  }
  // Only the status code goes into this error, not the reply's status message.
  if (reply->ReplyStatus.StatusCode != 0) {
    return utils::Error("failed to get database user data. Received status code: " +
                        std::to_string(reply->ReplyStatus.StatusCode));
  }
  // The whole decoded reply, credentials included, goes back to the caller.
  return reply;
}

utils::Error StavelinImpl::CreateDatabase(const std::string& name) {
  CreateDatabaseRequestV1 req;
  req.componentId = kPluginId;
  req.Name = name;
  const auto body = ToJson(req);
  auto reply = sendRequest<CreateDatabaseReplyV1>(natsClient_, kDatabaseSubject, "createDatabaseRequest", "1.0.0",
                                                  "2.0.0", &body);
  if (!reply) {
    log::Error(reply.error().message(), reply.error());
    return reply.error();
  }
  if (reply->ReplyStatus.StatusCode != 0) {
    // The database name is put into the error text.
    return utils::Error("failed to create database " + name +
                        ". Received status code: " + std::to_string(reply->ReplyStatus.StatusCode));
  }
  return {};
}

utils::Result<AssignEventCategoryReplyV1> StavelinImpl::AssignEventCategory(
    const std::vector<EventCategoryV1>& categories) {
  // Every category is checked before anything is sent. For ids {5, 0, 7}, the check stops at 0
  // with "invalid event id: 0", and no category is assigned.
  for (const auto& c : categories) {
    if (c.EventId <= 0) {
      utils::Error e("invalid event id: " + std::to_string(c.EventId));
      log::Error(e.message(), e);
      return e;
    }
  }
  AssignEventCategoryRequestV1 req;
  req.eventCategories = categories;
  const auto body = ToJson(req);
  auto reply = sendRequest<AssignEventCategoryReplyV1>(natsClient_, kEventCategorySubject, "assignEventCategoryRequest",
                                                       "1.0.0", "2.0.0", &body);
  if (!reply) {
    log::Error("assignEventCategoryRequest failed", reply.error());
    return reply.error();
  }
  if (reply->ReplyStatus.StatusCode != 0) {
    // The caller reads the status and the per-event errors itself.
    log::Error("sendEventCategory",
               utils::Error("failed to set at least one category for recording events, status code: " +
                            std::to_string(reply->ReplyStatus.StatusCode)));
  }
  // The reply is returned even with a non-zero status, after the log line above.
  return reply;
}

}  // namespace olvaris::stavelin
